/*
 * Turns a packed DIB into a BMP file by putting a 14-byte file header in front. The only derived
 * field is the pixel offset, built from the info header size, the palette size at 8 bits or fewer,
 * and three masks after a 40-byte bit-field header.
 */
#include "qr/dib.h"

#include <cstdint>

namespace ovrin::qr {

namespace {

uint32_t le32(std::string_view d, size_t at) {
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}
uint16_t le16(std::string_view d, size_t at) { return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8); }

void put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

constexpr uint32_t kBitFields = 3;

}  // namespace

std::optional<std::string> dibToBMP(std::string_view dib) {
    size_t n = dib.size();
    if (n < 40) return std::nullopt;
    uint32_t headerSize = le32(dib, 0);
    if (headerSize < 40 || headerSize > n) return std::nullopt;
    uint16_t bitCount = le16(dib, 14);
    uint32_t compression = le32(dib, 16);
    uint32_t colorsUsed = le32(dib, 32);
    uint64_t paletteBytes = 0;
    // Example: 8 bits with colorsUsed 0 gives 256 entries (1024 bytes), so a 40-byte header puts
    // pixels at 14+40+1024 = 1078.
    if (bitCount <= 8) paletteBytes = 4ull * (colorsUsed != 0 ? colorsUsed : (1ull << bitCount));
    uint64_t offset = 14ull + headerSize + paletteBytes;
    // With a plain 40-byte header, bit-field pixels are preceded by three masks.
    if (compression == kBitFields && headerSize == 40) offset += 12;
    // An offset past the file falls back to just after the header. The BMP decoder still checks
    // that the pixels fit.
    if (offset > n + 14) offset = 14ull + headerSize;
    std::string out(n + 14, '\0');
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, uint32_t(n + 14));
    put32(out, 10, uint32_t(offset));
    out.replace(14, n, dib);
    return out;
}

}  // namespace ovrin::qr
