// A grey (luminance) view of a picture, the input of the binarizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qr/image.h"

namespace ovrin::qr {

class LuminanceSource {
public:
    LuminanceSource() = default;
    LuminanceSource(int width, int height, std::vector<uint8_t> luma)
        : width_(width), height_(height), luma_(std::move(luma)) {}

    // Transparent pixels count as white, the page a code is usually shown on.
    static LuminanceSource fromImage(const Image& image);

    // Dark and light swapped, for light codes on a dark ground.
    LuminanceSource inverted() const;

    int width() const { return width_; }
    int height() const { return height_; }
    uint8_t at(int x, int y) const { return luma_[size_t(y) * size_t(width_) + size_t(x)]; }
    const uint8_t* row(int y) const { return luma_.data() + size_t(y) * size_t(width_); }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> luma_;
};

}  // namespace ovrin::qr
