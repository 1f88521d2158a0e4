// The native build's decoders: libpng, libjpeg-turbo (through TurboJPEG,
// which keeps libjpeg's longjmp error handling to itself), libtiff and
// libwebp; GIF and BMP in their own files.
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "qr/picture_codecs.h"

namespace ovrin::qr {

namespace {

// Works in long long so that a product such as 65535 × 65535 cannot overflow int. A zero or
// negative side fails, and so does any picture past kMaxImagePixels.
bool acceptableSize(long long w, long long h) { return w > 0 && h > 0 && w * h <= kMaxImagePixels; }

std::optional<Image> decodePNG(std::string_view data) {
    // The simplified libpng API needs the struct zeroed, with its version set, before begin_read.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Frees the reader's state on every way out (a second free is harmless).
    std::unique_ptr<png_image, void (*)(png_imagep)> release(&png, png_image_free);
    // Only the header is parsed here, so an oversized picture is refused before any pixel buffer
    // is made.
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size()) || !acceptableSize(png.width, png.height))
        return std::nullopt;
    // Asking for RGBA makes libpng expand palette, grey and 16-bit pictures to four 8-bit
    // channels, which the width*4 stride below relies on.
    png.format = PNG_FORMAT_RGBA;
    Image image(static_cast<int>(png.width), static_cast<int>(png.height));
    // The stride is width*4 bytes, so image.rgba must hold width*height*4 bytes for libpng to
    // fill.
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), png_int_32(png.width * 4), nullptr))
        return std::nullopt;
    return image;
}

std::optional<Image> decodeJPEG(std::string_view data) {
    // tjDestroy runs on every way out; a null handle from tjInitDecompress is caught on the next
    // line.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj) return std::nullopt;
    auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    // Reads the header alone, so the size check comes before the buffer is made.
    if (tjDecompressHeader3(tj.get(), bytes, data.size(), &w, &h, &subsampling, &colorspace) != 0 ||
        !acceptableSize(w, h))
        return std::nullopt;
    Image image(w, h);
    // A progressive file may hold endless scans; libjpeg-turbo stops at 500.
    if (tjDecompress2(tj.get(), bytes, data.size(), image.rgba.data(), w, w * 4, h, TJPF_RGBA, TJFLAG_LIMITSCANS) !=
            0 &&
        tjGetErrorCode(tj.get()) != TJERR_WARNING)
        return std::nullopt;
    // A warning (say, data cut short) leaves a partly decoded picture, which
    // may still show the code.
    return image;
}

// libtiff reads through these callbacks from the data in memory.
struct MemoryFile {
    std::string_view data;
    // Read position, which memSeek may set past the end; memRead then returns 0.
    toff_t pos = 0;
};

// Copies at most what remains after pos. A non-positive size, or a position at or past the end,
// gives 0, which libtiff sees as a short read.
tsize_t memRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->pos >= f->data.size()) return 0;
    size_t n = std::min<size_t>(size_t(size), f->data.size() - size_t(f->pos));
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return tsize_t(n);
}
// Always reports 0 bytes written; the file is opened read-only.
tsize_t memWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// Any whence other than SEEK_CUR or SEEK_END counts from the start. For example, pos 10 with
// SEEK_CUR and off −4 gives 6. A negative target returns −1 and leaves pos as it was.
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
// Returning 0 means no mapping, so libtiff reads through memRead.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

std::optional<Image> decodeTIFF(std::string_view data) {
    // libtiff reports problems through global handlers; we only want the
    // outcome.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // Declared before tif, so TIFFClose runs while the callbacks' MemoryFile still exists.
    MemoryFile file{data};
    // "rm" opens read-only and tells libtiff not to memory-map.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpen("memory", "rm", &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap),
        TIFFClose);
    if (!tif) return std::nullopt;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) ||
        !acceptableSize(w, h))
        return std::nullopt;
    // The product is taken in size_t, and acceptableSize has already bounded it.
    std::vector<uint32_t> raster(size_t(w) * h);
    // TOPLEFT puts row 0 at the top, matching Image. A stop flag of 0 lets libtiff carry on past
    // read errors.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) return std::nullopt;
    Image image(static_cast<int>(w), static_cast<int>(h));
    // Each raster word packs four channels; the TIFFGet macros unpack them into RGBA byte order.
    for (size_t i = 0; i < raster.size(); ++i) {
        uint32_t p = raster[i];
        uint8_t* o = image.rgba.data() + i * 4;
        o[0] = uint8_t(TIFFGetR(p));
        o[1] = uint8_t(TIFFGetG(p));
        o[2] = uint8_t(TIFFGetB(p));
        o[3] = uint8_t(TIFFGetA(p));
    }
    return image;
}

std::optional<Image> decodeWebP(std::string_view data) {
    auto bytes = reinterpret_cast<const uint8_t*>(data.data());
    int w = 0, h = 0;
    // WebPGetInfo parses only the header, so the size check comes before allocation.
    if (!WebPGetInfo(bytes, data.size(), &w, &h) || !acceptableSize(w, h)) return std::nullopt;
    Image image(w, h);
    // The buffer size is passed in, so libwebp refuses output that would not fit.
    if (!WebPDecodeRGBAInto(bytes, data.size(), image.rgba.data(), image.rgba.size(), w * 4)) return std::nullopt;
    return image;
}

}  // namespace

// Unknown, or any value outside the enum, falls through to nullopt.
std::optional<Image> decodePicture(PictureFormat format, std::string_view data) {
    switch (format) {
    case PictureFormat::PNG: return decodePNG(data);
    case PictureFormat::JPEG: return decodeJPEG(data);
    case PictureFormat::GIF: return decodeGIF(data);
    case PictureFormat::BMP: return decodeBMP(data);
    case PictureFormat::TIFF: return decodeTIFF(data);
    case PictureFormat::WebP: return decodeWebP(data);
    case PictureFormat::Unknown: break;
    }
    return std::nullopt;
}

}  // namespace ovrin::qr
