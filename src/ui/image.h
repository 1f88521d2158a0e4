// A small RGBA picture in memory (straight alpha, rows top to bottom), the
// form in which flags, the icon and rasterised glyphs travel to the painter.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::ui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Decodes PNG bytes; anything that is not a readable PNG is an error.
Result<Image> decodePNG(std::string_view bytes);

// Draws `src` scaled by the smaller of the two ratios, centred in a
// transparent boxW x boxH picture, with bilinear interpolation.
Result<Image> scaleIntoBox(const Image& src, int boxW, int boxH);

}  // namespace ovrin::ui
