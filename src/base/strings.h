// Small text helpers for ASCII-oriented protocol and file work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

// Removes Unicode white space (as Go's strings.TrimSpace does for ASCII and
// the common Unicode spaces) from both ends.
std::string_view TrimSpace(std::string_view s);
std::string Trimmed(std::string_view s);
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
bool StartsWithFoldASCII(std::string_view s, std::string_view prefix);
std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool ContainsString(const std::vector<std::string>& list, std::string_view s);
std::string HexLower(const unsigned char* data, size_t n);
// The whole text as a decimal integer with an optional sign ("+7", "-3");
// nullopt for anything else, including white space and overflow.
std::optional<int64_t> ParseDecimal(std::string_view s);
// Whether the text holds a carriage return or a line feed (a header name or
// value that would split the message it is written into).
bool HasLineBreak(std::string_view s);
// Standard base64 with padding (RFC 4648), as in Basic authorization.
std::string Base64Encode(std::string_view bytes);
// A TCP/UDP port written as digits only, 1 to 65535; nullopt for anything else.
std::optional<uint16_t> ParsePort(std::string_view s);

}  // namespace ovrin
