/*
 * Decodes PNG bytes to 8-bit RGBA through stb_image and resamples images bilinearly. scaleIntoBox
 * builds on scaleBilinear, which calls sampleBilinear once per output pixel; no state is shared
 * between calls.
 */
#include "ui/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/format.h"

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace ovrin::ui {

Result<Image> decodePNG(std::string_view bytes) {
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // Checking the eight-byte PNG signature first gives a clear error before stb_image is asked to
    // decode.
    if (!bytes.starts_with(signature)) return Fail("png decode: not a png file");
    int w = 0, h = 0, channels = 0;
    // The last argument asks for four channels, so grey, palette and RGB files also come back as
    // RGBA.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    // stb_image's failure text is carried into the error.
    if (!pixels) return Fail(Format("png decode: %s", stbi_failure_reason()));
    Image img(w, h);
    std::memcpy(img.rgba.data(), pixels, img.rgba.size());
    stbi_image_free(pixels);
    return img;
}

namespace {

// Bilinear sample at source position (fx, fy) in pixel-centre coordinates,
// mixing premultiplied colours so transparent edges do not darken.
void sampleBilinear(const Image& src, double fx, double fy, uint8_t out[4]) {
    // Clamping repeats the edge pixels, so samples at the border never reach outside the source.
    fx = std::clamp(fx, 0.0, src.width - 1.0);
    fy = std::clamp(fy, 0.0, src.height - 1.0);
    int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    int x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
    double ax = fx - x0, ay = fy - y0;
    double acc[4] = {0, 0, 0, 0};
    const struct { int x, y; double w; } taps[4] = {
        {x0, y0, (1 - ax) * (1 - ay)}, {x1, y0, ax * (1 - ay)},
        {x0, y1, (1 - ax) * ay}, {x1, y1, ax * ay}};
    for (const auto& t : taps) {
        const uint8_t* p = src.pixel(t.x, t.y);
        double a = p[3] / 255.0;
        for (int c = 0; c < 3; ++c) acc[c] += p[c] * a * t.w;
        acc[3] += p[3] * t.w;
    }
    double alpha = acc[3];
    for (int c = 0; c < 3; ++c) {
        // Dividing by the mixed alpha undoes the premultiply; a fully transparent result gets
        // colour 0.
        double v = alpha > 0 ? acc[c] * 255.0 / alpha : 0;
        out[c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    out[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
}

}  // namespace

Image scaleBilinear(const Image& src, int w, int h) {
    Image out(std::max(w, 0), std::max(h, 0));
    if (src.empty()) return out;
    // Pixel centres map onto the source. When halving a 72-wide source, output x 0 samples fx 0.5,
    // an even mix of pixels 0 and 1.
    double sx = static_cast<double>(src.width) / out.width, sy = static_cast<double>(src.height) / out.height;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) sampleBilinear(src, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5, out.pixel(x, y));
    }
    return out;
}

Result<Image> scaleIntoBox(const Image& src, int boxW, int boxH) {
    if (src.width <= 0 || src.height <= 0) {
        return Fail(Format("invalid source image bounds: (0,0)-(%d,%d)", src.width, src.height));
    }
    double s = std::min(static_cast<double>(boxW) / src.width, static_cast<double>(boxH) / src.height);
    // Sizes are truncated and kept at least 1. A 72x48 source in a 36x26 box gives s 0.5, drawn as
    // 36x24 at left 0, top 1.
    Image drawn = scaleBilinear(src, std::max(1, static_cast<int>(src.width * s)),
                                std::max(1, static_cast<int>(src.height * s)));
    int left = (boxW - drawn.width) / 2, top = (boxH - drawn.height) / 2;
    Image out(boxW, boxH);
    for (int y = 0; y < drawn.height; ++y) {
        for (int x = 0; x < drawn.width; ++x) {
            int ox = left + x, oy = top + y;
            // Skips pixels that fall outside the box, as when the box is smaller than the
            // one-pixel minimum picture.
            if (ox < 0 || oy < 0 || ox >= boxW || oy >= boxH) continue;
            std::memcpy(out.pixel(ox, oy), drawn.pixel(x, y), 4);
        }
    }
    return out;
}

}  // namespace ovrin::ui
