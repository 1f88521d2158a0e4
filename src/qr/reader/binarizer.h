// Turning a luminance source into a black-and-white bitmap.
#pragma once

#include <optional>

#include "qr/reader/bit_matrix.h"
#include "qr/reader/luminance.h"

namespace ovrin::qr {

// Local threshold per 8x8 block from the averages of the surrounding 5x5
// blocks; copes with shadows and gradients. Nothing for images too small to
// hold one block grid (under 40 px a side) or empty ones.
std::optional<BitMatrix> binarizeHybrid(const LuminanceSource& source);

// One threshold for the whole picture, the valley of the luminance
// histogram (Otsu). Nothing for an empty or flat picture.
std::optional<BitMatrix> binarizeGlobalHistogram(const LuminanceSource& source);

}  // namespace ovrin::qr
