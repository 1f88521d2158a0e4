// Recognising IP address literals in text (no zones, no leading zeros).
#pragma once

#include <string_view>

namespace ovrin::config {

bool isIPv4Literal(std::string_view s);
bool isIPv6Literal(std::string_view s);
inline bool isIPLiteral(std::string_view s) { return isIPv4Literal(s) || isIPv6Literal(s); }

}  // namespace ovrin::config
