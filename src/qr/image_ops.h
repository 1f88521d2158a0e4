// Making the picture variants that the QR search tries: Catmull-Rom
// rescaling and rectangular crops.
#pragma once

#include <memory>

#include "qr/image.h"

namespace ovrin::qr {

using ImagePtr = std::shared_ptr<const Image>;

// A crop with a side of this many pixels or fewer is not made.
constexpr int kMinCropSide = 15;

// A copy whose longer edge is `edge`, resampled with Catmull-Rom; the same
// image when the longer edge is already `edge`; nothing for no image, an
// empty one or an edge of 0 or less.
ImagePtr scaleImageToMaxEdge(const ImagePtr& image, int edge);

// The size scaleImageToMaxEdge gives a width x height picture.
struct Size {
    int width;
    int height;
    bool operator==(const Size&) const = default;
};
Size scaledSize(int width, int height, int edge);

// A copy of the rectangle clipped to the image; nothing when the rectangle
// asked for or the clipped one has a side of 15 px or less.
ImagePtr cropImageRect(const ImagePtr& image, int x, int y, int width, int height);

}  // namespace ovrin::qr
