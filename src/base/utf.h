// UTF-8 <-> UTF-16 conversion. The program keeps UTF-8 everywhere; the Win32
// layer converts at its boundary with these. Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace ovrin {

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace ovrin
