// A picture in memory: 8-bit RGBA, straight (not premultiplied) alpha, rows
// top to bottom without padding. Decoded pictures, camera frames, flags and
// rasterised glyphs all travel in this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrin {

struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes

    RGBAImage() = default;
    RGBAImage(int w, int h) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4, 0) {}

    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t* pixel(int x, int y) { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    const uint8_t* pixel(int x, int y) const {
        return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    }
};

}  // namespace ovrin
