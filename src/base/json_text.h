// JSON string literals written the way the program's state files have always
// been written: <, > and & as \u003c, \u003e, \u0026, U+2028/U+2029 escaped,
// other control characters as \uXXXX (\n, \r, \t, \b, \f short), invalid
// UTF-8 replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace ovrin {

std::string JSONQuote(std::string_view s);

}  // namespace ovrin
