/*
 * Converts decoded symbol data to UTF-8. An ECI number selects a charset, and bytesToUTF8 routes
 * the bytes to the matching converter. Shift_JIS pairs are looked up in a table, and appendUTF8
 * produces every multi-byte sequence.
 */
#include "qr/reader/charset.h"

namespace ovrin::qr {

namespace {
#include "qr/reader/sjis_table.inc"

// Lead bytes 0x81–0x9F give rows 0–30 and 0xE0–0xEF give rows 31–46, so lead 0xE0 gives row 0x1F.
// The trail byte minus 0x40 picks the column, and 0 means no character.
char32_t shiftJISPair(unsigned char lead, unsigned char trail) {
    int row = lead >= 0x81 && lead <= 0x9F ? lead - 0x81 : lead >= 0xE0 && lead <= 0xEF ? lead - 0xE0 + 0x1F : -1;
    if (row < 0 || trail < 0x40 || trail > 0xFC) return 0;
    return kShiftJISTable[row][trail - 0x40];
}
}  // namespace

// The byte count follows the code point's range; for example 0xE9 becomes 0xC3 0xA9.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::optional<Charset> charsetForECI(int eci) {
    switch (eci) {
    case 1:
    case 3: return Charset::Latin1;
    case 20: return Charset::ShiftJIS;
    case 26: return Charset::UTF8;
    case 27:
    case 170: return Charset::ASCII;
    default: return std::nullopt;
    }
}

// The lead byte's high bits give the number of continuation bytes. The mask 0x3F >> extra keeps
// its payload bits: 0x1F, 0x0F or 0x07.
bool isValidUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= s.size()) return false;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // kMin rejects overlong forms; for example C0 80 decodes to 0, which is below 0x80.
        static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += size_t(extra) + 1;
    }
    return true;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) appendUTF8(out, static_cast<unsigned char>(c));
    return out;
}

// Bytes 0x80, 0xA0 and 0xE0–0xFF outside the table's ranges are treated as lead bytes. A lone lead
// byte at the end, or an unmapped pair, yields nothing.
std::optional<std::string> shiftJISToUTF8(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += char(c);
        } else if (c >= 0xA1 && c <= 0xDF) {
            appendUTF8(out, char32_t(0xFF61 + (c - 0xA1)));  // half-width katakana
        } else {
            if (i + 1 >= bytes.size()) return std::nullopt;
            char32_t cp = shiftJISPair(c, static_cast<unsigned char>(bytes[++i]));
            if (cp == 0) return std::nullopt;
            appendUTF8(out, cp);
        }
    }
    return out;
}

std::optional<std::string> bytesToUTF8(std::string_view bytes, Charset charset) {
    switch (charset) {
    case Charset::UTF8:
        if (!isValidUTF8(bytes)) return std::nullopt;
        return std::string(bytes);
    case Charset::Latin1: return latin1ToUTF8(bytes);
    case Charset::ShiftJIS: return shiftJISToUTF8(bytes);
    case Charset::ASCII:
        for (char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        return std::string(bytes);
    case Charset::Guess:
        break;
    }
    // Latin-1 accepts every byte, so Guess always yields a string.
    if (isValidUTF8(bytes)) return std::string(bytes);
    return latin1ToUTF8(bytes);
}

}  // namespace ovrin::qr
