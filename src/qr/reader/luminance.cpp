/*
 * Turns four RGBA bytes per pixel into one luminance byte each, blending partly transparent pixels
 * toward white, and builds the inverted copy.
 */
#include "qr/reader/luminance.h"

namespace ovrin::qr {

LuminanceSource LuminanceSource::fromImage(const Image& image) {
    if (image.empty()) return {};
    std::vector<uint8_t> luma(size_t(image.width) * size_t(image.height));
    const uint8_t* p = image.rgba.data();
    for (size_t i = 0; i < luma.size(); ++i, p += 4) {
        // Rec. 601 weights in 1/1024ths.
        unsigned y = (306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10;
        unsigned a = p[3];
        // A blend toward white: alpha 0 gives 255, and y = 0 with a = 128 gives (0 + 255*127 +
        // 127)/255 = 127.
        luma[i] = a == 255 ? uint8_t(y) : uint8_t((y * a + 255u * (255u - a) + 127u) / 255u);
    }
    return LuminanceSource(image.width, image.height, std::move(luma));
}

LuminanceSource LuminanceSource::inverted() const {
    std::vector<uint8_t> luma(luma_.size());
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(255 - luma_[i]);
    return LuminanceSource(width_, height_, std::move(luma));
}

}  // namespace ovrin::qr
