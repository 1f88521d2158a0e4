/*
 * Recognises a picture format from its leading signature bytes and hands the data to the matching
 * decoder. Unknown format, data over kMaxImageBytes, a failed decode, an empty result and
 * allocation failure all produce the same unreadable error.
 */
#include "qr/image_decode.h"

#include <new>
#include <optional>

#include "qr/errors.h"
#include "qr/picture_codecs.h"

namespace ovrin::qr {

PictureFormat detectPictureFormat(std::string_view d) {
    // True when magic appears at offset at; data too short for it never matches.
    auto starts = [&](std::string_view magic, size_t at = 0) { return d.size() >= at + magic.size() && d.substr(at, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1a\n")) return PictureFormat::PNG;
    if (starts("\xFF\xD8\xFF")) return PictureFormat::JPEG;
    if (starts("GIF87a") || starts("GIF89a")) return PictureFormat::GIF;
    // Only two bytes are checked; the BMP decoder validates the rest.
    if (starts("BM")) return PictureFormat::BMP;
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return PictureFormat::TIFF;
    // WebP needs the RIFF container tag at 0 and its form type at 8.
    if (starts("RIFF") && starts("WEBP", 8)) return PictureFormat::WebP;
    return PictureFormat::Unknown;
}

Result<Image> decodeImageBytes(std::string_view data) {
    std::optional<Image> image;
    // A large picture may not fit a 32-bit address space: that picture is
    // unreadable, not the end of the program.
    try {
        PictureFormat format = detectPictureFormat(data);
        if (format != PictureFormat::Unknown && data.size() <= kMaxImageBytes) image = decodePicture(format, data);
    } catch (const std::bad_alloc&) {
        return Fail(ErrImageUnreadable());
    }
    if (!image || image->empty()) return Fail(ErrImageUnreadable());
    return std::move(*image);
}

}  // namespace ovrin::qr
