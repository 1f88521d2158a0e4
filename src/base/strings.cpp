/*
 * Text helpers that work on bytes: trimming recognises ASCII white space and a fixed set of
 * UTF-8-encoded Unicode spaces, while case folding, splitting and number parsing touch only ASCII.
 * TrimSpace returns a view into its argument, so the result lives only as long as the caller's
 * buffer; Trimmed copies it. The parsers use std::from_chars, which neither skips white space nor
 * consults a locale.
 */
#include "base/strings.h"

#include <charconv>

namespace ovrin {

namespace {

// Length of a white-space character at the start of s (0 if none).
size_t spaceAt(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = s[0];
    // Space and the controls \t, \n, \v, \f and \r.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // C2 85 and C2 A0 encode U+0085 and U+00A0.
    if (c == 0xC2 && s.size() >= 2 && (static_cast<unsigned char>(s[1]) == 0x85 ||
                                       static_cast<unsigned char>(s[1]) == 0xA0))
        return 2;
    if (c == 0xE3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) == 0x80)
        return 3;  // ideographic space
    if (c == 0xE2 && s.size() >= 3) {
        unsigned char b1 = s[1], b2 = s[2];
        // E2 80 80 to 8A encode U+2000 to U+200A; A8, A9 and AF give U+2028, U+2029 and U+202F; E2
        // 81 9F below is U+205F.
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;
        if (b1 == 0x81 && b2 == 0x9F) return 3;
    }
    // E1 9A 80 encodes U+1680.
    if (c == 0xE1 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x9A &&
        static_cast<unsigned char>(s[2]) == 0x80)
        return 3;
    return 0;
}

// Length of a white-space character that ends s (0 if none).
size_t spaceBefore(std::string_view s) {
    // Tries tails of 1, 2 and 3 bytes and accepts one only when spaceAt consumes exactly all of
    // it; a 3-byte space is found at len 3.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if (spaceAt(tail) == len) return len;
    }
    return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
    while (size_t n = spaceAt(s)) s.remove_prefix(n);
    while (size_t n = spaceBefore(s)) s.remove_suffix(n);
    return s;
}

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

std::string ToLowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes outside A to Z, including every UTF-8 byte, stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    // Folding never changes length, so texts of different byte lengths can never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool StartsWithFoldASCII(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        // Always yields at least one part: "" gives {""}, "a,,b" gives {"a", "", "b"}, and a
        // trailing separator adds an empty last part.
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // sep goes only between parts, so joining Split(s, c) with c as the separator gives s
        // back.
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool ContainsString(const std::vector<std::string>& list, std::string_view s) {
    for (const auto& item : list) {
        if (item == s) return true;
    }
    return false;
}

std::string HexLower(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // High nibble first, so byte 0xAB becomes "ab".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::optional<int64_t> ParseDecimal(std::string_view s) {
    // from_chars accepts a leading '-' but not '+', so one '+' is stripped here; "+-3" is refused
    // at once.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return std::nullopt;  // one sign at most
    }
    // Catches "+" alone and "++3".
    if (s.empty() || s[0] == '+') return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Overflow gives result_out_of_range, and trailing text such as "7x" leaves end short; both
    // yield nullopt.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string Base64Encode(std::string_view in) {
    static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (size_t i = 0; i < in.size(); i += 3) {
        // Each 3-byte group becomes 24 bits split into four 6-bit indices, with missing bytes as
        // zero and their outputs as '='. "Ma" gives v = 0x4D6100, then indices 19, 22 and 4, then
        // padding: "TWE=".
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += i + 1 < in.size() ? kTable[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kTable[v & 63] : '=';
    }
    return out;
}

std::optional<uint16_t> ParsePort(std::string_view s) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars for unsigned refuses any sign and fails on out-of-range text, so only plain
    // digits from 1 to 65535 pass; "0" and "65536" give nullopt.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

}  // namespace ovrin
