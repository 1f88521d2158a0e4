// stb_image, limited to the four formats we accept from it and to pictures
// of at most kMaxImagePixels.
#include <cstdlib>
#include <cstring>

#include "qr/image_decode.h"
#include "qr/picture_codecs.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 32768
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace ovrin::qr {

std::optional<Image> decodeWithStb(std::string_view data) {
    if (data.empty() || data.size() > kMaxImageBytes) return std::nullopt;
    auto bytes = reinterpret_cast<const stbi_uc*>(data.data());
    int len = int(data.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, len, &w, &h, &channels)) return std::nullopt;
    // stb reports a top-down BMP's height as it is stored: negative.
    w = std::abs(w);
    h = std::abs(h);
    if (w <= 0 || h <= 0 || (long long)w * h > kMaxImagePixels) return std::nullopt;
    stbi_uc* pixels = stbi_load_from_memory(bytes, len, &w, &h, &channels, 4);
    if (!pixels) return std::nullopt;
    Image image(w, h);
    std::memcpy(image.rgba.data(), pixels, image.rgba.size());
    stbi_image_free(pixels);
    return image;
}

}  // namespace ovrin::qr
