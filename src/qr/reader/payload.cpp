/*
 * Reads the data codewords as one most-significant-first bit stream and appends each segment's
 * text to one UTF-8 string. decodePayload reads 4-bit mode indicators in a loop. FNC1, structured
 * append and ECI headers only consume their bits and change state: the GS1 flag and the current
 * charset, which applies to later byte segments. Numeric, alphanumeric, byte and kanji segments
 * read a version-dependent count and then their characters. Every reader checks the available bits
 * first, and any shortfall or out-of-range value makes the whole result nothing.
 */
#include "qr/reader/payload.h"

#include "qr/reader/charset.h"

namespace ovrin::qr {

namespace {

class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // Bits left to read; read itself does not check, so callers compare against this first.
    int available() const { return int(bytes_.size() * 8) - pos_; }
    // Reads `count` bits (at most 24), most significant first.
    int read(int count) {
        int v = 0;
        for (int i = 0; i < count; ++i, ++pos_) {
            // pos_ >> 3 picks the byte, and 7 - (pos_ & 7) picks the bit counting from the most
            // significant.
            int bit = (bytes_[size_t(pos_ >> 3)] >> (7 - (pos_ & 7))) & 1;
            v = (v << 1) | bit;
        }
        return v;
    }

private:
    const std::vector<uint8_t>& bytes_;
    int pos_ = 0;
};

enum Mode { kTerminator = 0, kNumeric = 1, kAlphanumeric = 2, kStructuredAppend = 3, kByte = 4,
            kFNC1First = 5, kECI = 7, kKanji = 8, kFNC1Second = 9 };

int countBits(int mode, int version) {
    static constexpr int kNumericBits[3] = {10, 12, 14};
    static constexpr int kAlphanumericBits[3] = {9, 11, 13};
    static constexpr int kByteBits[3] = {8, 16, 16};
    static constexpr int kKanjiBits[3] = {8, 10, 12};
    // Count-field widths change at versions 10 and 27; any mode other than the first three gets
    // the kanji widths.
    int size = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    switch (mode) {
    case kNumeric: return kNumericBits[size];
    case kAlphanumeric: return kAlphanumericBits[size];
    case kByte: return kByteBits[size];
    default: return kKanjiBits[size];
    }
}

constexpr char kAlphanumericChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

bool readNumeric(BitReader& in, int count, std::string& out) {
    while (count > 0) {
        // Digits go in groups of three in 10 bits, with a remainder of two in 7 or one in 4: a
        // count of 7 reads 10 + 10 + 4 = 24 bits.
        int digits = count >= 3 ? 3 : count;
        int bits = digits == 3 ? 10 : digits == 2 ? 7 : 4;
        if (in.available() < bits) return false;
        int v = in.read(bits);
        // 10 bits can hold up to 1023, but a valid three-digit group stops at 999.
        if (v >= (digits == 3 ? 1000 : digits == 2 ? 100 : 10)) return false;
        std::string group = std::to_string(v);
        // Left-pads each group to its digit count, so v = 7 in a three-digit group becomes "007".
        out.append(size_t(digits) - group.size(), '0').append(group);
        count -= digits;
    }
    return true;
}

bool readAlphanumeric(BitReader& in, int count, bool fnc1, std::string& out) {
    std::string text;
    while (count > 0) {
        int chars = count >= 2 ? 2 : 1;
        int bits = chars == 2 ? 11 : 6;
        if (in.available() < bits) return false;
        int v = in.read(bits);
        if (chars == 2) {
            // A pair is stored as 45 * first + second: v = 1000 gives index 22 ('M') and 10 ('A').
            if (v >= 45 * 45) return false;
            text += kAlphanumericChars[v / 45];
            text += kAlphanumericChars[v % 45];
        } else {
            if (v >= 45) return false;
            text += kAlphanumericChars[v];
        }
        count -= chars;
    }
    if (fnc1) {
        // In GS1 data "%" stands for the group separator and "%%" for "%".
        std::string mapped;
        // For example, "A%%B%C" becomes "A%B", then 0x1D, then "C".
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                mapped += text[i];
            } else if (i + 1 < text.size() && text[i + 1] == '%') {
                mapped += '%';
                ++i;
            } else {
                mapped += '\x1D';
            }
        }
        text = std::move(mapped);
    }
    out += text;
    return true;
}

bool readKanji(BitReader& in, int count, std::string& out) {
    std::string sjis;
    for (int i = 0; i < count; ++i) {
        if (in.available() < 13) return false;
        int v = in.read(13);
        // The high part is v / 0xC0 and the low part is v % 0xC0; the offset then places the code
        // in one of two Shift JIS ranges.
        int code = (v / 0xC0) << 8 | (v % 0xC0);
        // Sums up to 0x9FFC use 0x8140 and larger ones use 0xC140: 0x1F00 + 0x8140 = 0xA040 is too
        // large, so it becomes 0x1F00 + 0xC140 = 0xE040.
        code += code + 0x8140 <= 0x9FFC ? 0x8140 : 0xC140;
        sjis += char(code >> 8);
        sjis += char(code & 0xFF);
    }
    std::optional<std::string> text = shiftJISToUTF8(sjis);
    if (!text) return false;
    out += *text;
    return true;
}

std::optional<int> readECIDesignator(BitReader& in) {
    if (in.available() < 8) return std::nullopt;
    int first = in.read(8);
    // The leading bits 0, 10 or 110 give a one-, two- or three-byte designator holding 7, 14 or 21
    // bits. First byte 0x81 then 0x02 gives (1 << 8) | 2 = 258.
    if ((first & 0x80) == 0) return first;
    if ((first & 0xC0) == 0x80) {
        if (in.available() < 8) return std::nullopt;
        return (first & 0x3F) << 8 | in.read(8);
    }
    if ((first & 0xE0) == 0xC0) {
        if (in.available() < 16) return std::nullopt;
        return (first & 0x1F) << 16 | in.read(16);
    }
    // A leading 111 is not a valid designator.
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decodePayload(const std::vector<uint8_t>& dataCodewords, int version) {
    BitReader in(dataCodewords);
    std::string out;
    Charset charset = Charset::Guess;
    bool fnc1 = false;
    // Fewer than four bits left ends the stream the same way the terminator does.
    while (in.available() >= 4) {
        int mode = in.read(4);
        if (mode == kTerminator) break;
        switch (mode) {
        // Header modes end in continue, which goes back for the next mode indicator without
        // reading a segment.
        case kFNC1First:
            fnc1 = true;
            continue;
        case kFNC1Second:
            if (in.available() < 8) return std::nullopt;
            in.read(8);  // application indicator
            fnc1 = true;
            continue;
        case kStructuredAppend:
            // Sequence number, total and parity: each symbol reads on its own.
            if (in.available() < 16) return std::nullopt;
            in.read(16);
            continue;
        case kECI: {
            std::optional<int> eci = readECIDesignator(in);
            if (!eci) return std::nullopt;
            std::optional<Charset> cs = charsetForECI(*eci);
            if (!cs) return std::nullopt;
            charset = *cs;
            continue;
        }
        case kNumeric:
        case kAlphanumeric:
        case kByte:
        case kKanji:
            break;
        default:
            return std::nullopt;
        }
        int bits = countBits(mode, version);
        if (in.available() < bits) return std::nullopt;
        int count = in.read(bits);
        bool ok = true;
        if (mode == kNumeric) {
            ok = readNumeric(in, count, out);
        } else if (mode == kAlphanumeric) {
            ok = readAlphanumeric(in, count, fnc1, out);
        } else if (mode == kKanji) {
            ok = readKanji(in, count, out);
        } else {
            // count is at most 16 bits wide, so count * 8 stays within int.
            if (in.available() < count * 8) return std::nullopt;
            std::string bytes;
            bytes.reserve(size_t(count));
            for (int i = 0; i < count; ++i) bytes += char(in.read(8));
            // Each byte segment is converted on its own, with the charset the last ECI set.
            std::optional<std::string> text = bytesToUTF8(bytes, charset);
            ok = text.has_value();
            if (ok) out += *text;
        }
        if (!ok) return std::nullopt;
    }
    return out;
}

}  // namespace ovrin::qr
