// BMP files for the native build: the forms Windows and the usual tools
// write (BITMAPCOREHEADER and BITMAPINFOHEADER up to V5; 1, 4 and 8 bits
// with a palette; 16, 24 and 32 bits, plain or with bit-field masks).
// Compressed files (RLE, embedded JPEG/PNG) are refused. Every size and
// offset is checked against the data before it is used.
#include <bit>
#include <cstdint>
#include <cstring>

#include "qr/picture_codecs.h"

namespace ovrin::qr {

namespace {

// Size of the file header; the info header starts at this offset.
constexpr size_t kFileHeaderSize = 14;
// The only compression values accepted: plain, bit-field masks, and masks that include alpha.
constexpr uint32_t kRGB = 0, kBitFields = 3, kAlphaBitFields = 6;

// No bounds check here; readLayout checks each offset against the data before reading it.
uint32_t le16(std::string_view d, size_t at) { return uint8_t(d[at]) | uint32_t(uint8_t(d[at + 1])) << 8; }
uint32_t le32(std::string_view d, size_t at) { return le16(d, at) | le16(d, at + 2) << 16; }

// One colour channel's mask: where it is and how wide.
struct Channel {
    // Zero means the channel is absent from the pixel.
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;  // the mask shifted down: the channel's largest value

    // A zero mask gives an absent channel; a mask whose set bits are not contiguous gives nothing.
    // Example: 0x03E0 gives shift 5 and max 31.
    static std::optional<Channel> of(uint32_t mask) {
        Channel c;
        if (mask == 0) return c;
        c.mask = mask;
        c.shift = std::countr_zero(mask);
        c.max = mask >> c.shift;
        // A value of the form 2^k-1 shares no bit with itself plus one: 11111 & 100000 is 0, while
        // 101 & 110 is not.
        if ((c.max & (c.max + 1)) != 0) return std::nullopt;  // not one run of bits
        return c;
    }
    uint8_t read(uint32_t px, uint8_t absent) const {
        if (mask == 0) return absent;
        // Scales the field to 0..255 with rounding. A 5-bit value of 16 gives (16*255+15)/31 =
        // 132; 64-bit arithmetic covers 32-bit masks.
        return uint8_t((uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
    }
};

// What readLayout learns from the headers. Width and height are 64-bit so the pixel-count product
// cannot overflow.
struct Layout {
    long long width = 0, height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    uint32_t compression = kRGB;
    // The info header's stored size; 12 selects the core-header layout.
    size_t headerSize = 0;
    // Taken from the file header unchecked; decodeBMP checks it against the data.
    size_t pixelOffset = 0;
    size_t paletteEntries = 0;
    // 3 for core-header palettes (blue, green, red), 4 otherwise.
    size_t paletteEntrySize = 4;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

std::optional<Layout> readLayout(std::string_view d) {
    // Needs the file header plus the info header's size field.
    if (d.size() < kFileHeaderSize + 4 || d.substr(0, 2) != "BM") return std::nullopt;
    Layout l;
    l.pixelOffset = le32(d, 10);
    l.headerSize = le32(d, kFileHeaderSize);
    // Compared with the remaining bytes so that no sum can overflow.
    if (l.headerSize > d.size() - kFileHeaderSize) return std::nullopt;
    const size_t h = kFileHeaderSize;
    if (l.headerSize == 12) {
        // The core header has 16-bit unsigned sizes, so such a file is never top-down.
        l.width = le16(d, h + 4);
        l.height = le16(d, h + 6);
        l.bitsPerPixel = int(le16(d, h + 10));
        l.paletteEntrySize = 3;
    } else if (l.headerSize >= 40) {
        // Signed 32-bit values; a negative height marks top-down rows.
        l.width = int32_t(le32(d, h + 4));
        l.height = int32_t(le32(d, h + 8));
        l.bitsPerPixel = int(le16(d, h + 14));
        l.compression = le32(d, h + 16);
        l.paletteEntries = le32(d, h + 32);
    } else {
        return std::nullopt;
    }
    if (l.height < 0) {
        l.topDown = true;
        l.height = -l.height;
    }
    // Example: 10000x10000 is 100 million pixels, above kMaxImagePixels, and is refused.
    if (l.width <= 0 || l.height <= 0 || l.width * l.height > kMaxImagePixels) return std::nullopt;

    size_t afterHeader = h + l.headerSize;
    switch (l.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
        if (l.compression != kRGB) return std::nullopt;
        // A count of zero or above the depth's maximum means the full palette, e.g. 256 entries at
        // 8 bits.
        if (l.paletteEntries == 0 || l.paletteEntries > (size_t(1) << l.bitsPerPixel))
            l.paletteEntries = size_t(1) << l.bitsPerPixel;
        // The whole palette must lie in the data after the info header.
        if (l.paletteEntries * l.paletteEntrySize > d.size() - afterHeader) return std::nullopt;
        return l;
    case 16:
    case 24:
    case 32: break;
    default: return std::nullopt;
    }
    // Direct-colour pixels ignore any palette count.
    l.paletteEntries = 0;
    if (l.compression == kRGB) {
        // Without masks, 16 bits is 5-5-5 and 24/32 bits is 8-8-8. Alpha stays absent, so these
        // come out opaque.
        if (l.bitsPerPixel == 16) {
            l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
        } else {
            l.masks[0] = 0xFF0000, l.masks[1] = 0x00FF00, l.masks[2] = 0x0000FF;
        }
    } else if ((l.compression == kBitFields || l.compression == kAlphaBitFields) && l.bitsPerPixel != 24) {
        // The masks sit in the larger headers, or right after a 40-byte one.
        size_t count = l.compression == kAlphaBitFields || l.headerSize >= 56 ? 4 : 3;
        // Headers of 52 bytes or more hold the masks at offset 40 within them; a 40-byte header
        // has them right after it.
        size_t at = l.headerSize >= 52 ? h + 40 : afterHeader;
        // A header of 52 to 55 bytes has room for only three masks, even with alpha bit fields.
        if (l.headerSize >= 52 && l.headerSize < 56) count = 3;
        // Every mask must lie within the data.
        if (at + count * 4 > d.size()) return std::nullopt;
        for (size_t i = 0; i < count; ++i) l.masks[i] = le32(d, at + i * 4);
    } else {
        // Other compression values, and bit fields at 24 bits, are refused.
        return std::nullopt;
    }
    return l;
}

}  // namespace

std::optional<Image> decodeBMP(std::string_view d) {
    std::optional<Layout> l = readLayout(d);
    if (!l) return std::nullopt;
    // Rows are padded to 4 bytes. Example: width 3 at 24 bits is 72 bits, (72+31)/32 = 3 words, so
    // 12 bytes.
    size_t stride = size_t((l->width * l->bitsPerPixel + 31) / 32) * 4;
    // The offset is checked first so the subtraction cannot wrap; then every padded row must fit
    // after it.
    if (l->pixelOffset > d.size() || stride * size_t(l->height) > d.size() - l->pixelOffset) return std::nullopt;

    Channel channels[4];
    for (int i = 0; i < 4; ++i) {
        // Any non-contiguous mask refuses the file; palette depths have all-zero masks and pass.
        auto c = Channel::of(l->masks[i]);
        if (!c) return std::nullopt;
        channels[i] = *c;
    }
    // The palette begins right after the info header; it is read only at 8 bits or fewer.
    const char* palette = d.data() + kFileHeaderSize + l->headerSize;
    Image image(int(l->width), int(l->height));
    for (long long row = 0; row < l->height; ++row) {
        const auto* src = reinterpret_cast<const uint8_t*>(d.data() + l->pixelOffset + size_t(row) * stride);
        // A bottom-up file stores the last image row first.
        int y = int(l->topDown ? row : l->height - 1 - row);
        for (int x = 0; x < image.width; ++x) {
            uint8_t* o = image.pixel(x, y);
            o[3] = 255;
            if (l->bitsPerPixel <= 8) {
                int bits = l->bitsPerPixel;
                size_t bit = size_t(x) * size_t(bits);
                // Pixels are packed from the high bit down. Example: 4 bits at x = 1 is bit 4,
                // shift 8-4-4 = 0, the low nibble of byte 0.
                size_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= l->paletteEntries) continue;  // black, as Windows draws it
                const auto* entry = reinterpret_cast<const uint8_t*>(palette + index * l->paletteEntrySize);
                // Palette entries store blue, green, red.
                o[0] = entry[2], o[1] = entry[1], o[2] = entry[0];
            } else if (l->bitsPerPixel == 24) {
                const uint8_t* p = src + size_t(x) * 3;
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
            } else {
                // 16- or 32-bit little-endian pixel; each channel is extracted through its mask.
                const uint8_t* p = src + size_t(x) * size_t(l->bitsPerPixel / 8);
                uint32_t px = l->bitsPerPixel == 16 ? uint32_t(p[0] | p[1] << 8)
                                                    : uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
                for (int c = 0; c < 3; ++c) o[c] = channels[c].read(px, 0);
                // Alpha defaults to 255 when there is no alpha mask.
                o[3] = channels[3].read(px, 255);
            }
        }
    }
    return image;
}

}  // namespace ovrin::qr
