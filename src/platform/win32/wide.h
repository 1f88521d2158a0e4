// The one place where UTF-8 texts become the UTF-16 texts Win32 wants.
#pragma once

#include <string>
#include <string_view>

#include "base/utf.h"

namespace ovrin::win {

inline std::wstring Wide(std::string_view s) {
    std::u16string u = Utf8ToUtf16(s);
    return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view s) {
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

// Quotes one argument for a Windows command line (CommandLineToArgvW rules).
std::wstring QuoteArg(std::wstring_view arg);

// A Win32 error code as "text (code)".
std::string ErrorText(unsigned long code);

}  // namespace ovrin::win
