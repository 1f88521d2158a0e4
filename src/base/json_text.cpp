/*
 * Builds a JSON string literal byte by byte: ASCII goes through an escape switch, and each
 * non-ASCII lead byte is checked by validRune before its whole sequence is copied, escaped or
 * replaced.
 */
#include "base/json_text.h"

#include <cstdio>

namespace ovrin {

namespace {

// Length of a valid UTF-8 sequence at s[i], or 0 when invalid.
size_t validRune(std::string_view s, size_t i) {
    unsigned char c = s[i];
    size_t len;
    unsigned cp;
    // The lead byte sets the length; continuation bytes 0x80 to 0xBF and bytes 0xF8 and above are
    // not leads and give 0.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const unsigned mins[] = {0, 0, 0x80, 0x800, 0x10000};
    // mins rejects overlong forms: C0 80 decodes to 0, below mins[2] = 0x80, so it is invalid;
    // surrogates and values above U+10FFFF fail too.
    if (cp < mins[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string JSONQuote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<': out += "\\u003c"; break;
                case '>': out += "\\u003e"; break;
                case '&': out += "\\u0026"; break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        size_t len = validRune(s, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        std::string_view rune = s.substr(i, len);
        // These triples are the UTF-8 forms of U+2028 and U+2029; every other valid sequence is
        // copied raw.
        if (rune == "\xE2\x80\xA8") out += "\\u2028";
        else if (rune == "\xE2\x80\xA9") out += "\\u2029";
        else out += rune;
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace ovrin
