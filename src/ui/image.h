// Pictures for the painter: decoding the bundled PNGs and scaling them.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/rgba_image.h"

namespace ovrin::ui {

using Image = RGBAImage;

// Decodes PNG bytes; anything that is not a readable PNG is an error.
Result<Image> decodePNG(std::string_view bytes);

// `src` resampled to w x h pixels with bilinear interpolation.
Image scaleBilinear(const Image& src, int w, int h);

// Draws `src` scaled by the smaller of the two ratios, centred in a
// transparent boxW x boxH picture, with bilinear interpolation.
Result<Image> scaleIntoBox(const Image& src, int boxW, int boxH);

}  // namespace ovrin::ui
