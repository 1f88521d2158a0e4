// TIFF through libtiff and WebP through libwebp (native build).
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include "qr/image_decode.h"
#include "qr/picture_codecs.h"

namespace ovrin::qr {

namespace {

// libtiff reads through these callbacks from the data in memory.
struct MemoryFile {
    std::string_view data;
    toff_t pos = 0;
};

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->pos >= f->data.size()) return 0;
    size_t n = std::min<size_t>(size_t(size), f->data.size() - size_t(f->pos));
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return tsize_t(n);
}
tsize_t memWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    long long base = whence == SEEK_CUR ? (long long)f->pos : whence == SEEK_END ? (long long)f->data.size() : 0;
    long long target = base + (long long)off;
    if (target < 0) return toff_t(-1);
    f->pos = toff_t(target);
    return f->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

std::optional<Image> decodeTIFF(std::string_view data) {
    // libtiff reports problems through global handlers; we only want the
    // outcome.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    MemoryFile file{data};
    TIFF* tif = TIFFClientOpen("memory", "rm", &file, memRead, memWrite, memSeek, memClose, memSize, memMap,
                               memUnmap);
    if (!tif) return std::nullopt;
    std::optional<Image> result;
    uint32_t w = 0, h = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) && w > 0 &&
        h > 0 && (long long)w * h <= kMaxImagePixels) {
        std::vector<uint32_t> raster(size_t(w) * h);
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            Image image(static_cast<int>(w), static_cast<int>(h));
            for (size_t i = 0; i < raster.size(); ++i) {
                uint32_t p = raster[i];
                uint8_t* o = image.rgba.data() + i * 4;
                o[0] = uint8_t(TIFFGetR(p));
                o[1] = uint8_t(TIFFGetG(p));
                o[2] = uint8_t(TIFFGetB(p));
                o[3] = uint8_t(TIFFGetA(p));
            }
            result = std::move(image);
        }
    }
    TIFFClose(tif);
    return result;
}

std::optional<Image> decodeWebP(std::string_view data) {
    auto bytes = reinterpret_cast<const uint8_t*>(data.data());
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes, data.size(), &w, &h) || w <= 0 || h <= 0 || (long long)w * h > kMaxImagePixels)
        return std::nullopt;
    Image image(w, h);
    if (!WebPDecodeRGBAInto(bytes, data.size(), image.rgba.data(), image.rgba.size(), w * 4)) return std::nullopt;
    return image;
}

}  // namespace ovrin::qr
