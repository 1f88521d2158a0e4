// Camera frame conversions: the RGB32 and NV12 buffers a capture device
// delivers, to RGBA images at most 640 px wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qr/image.h"

namespace ovrin::qr {

constexpr int kMaxFrameWidth = 640;

// Blue, green, red, unused per pixel. A negative stride means the rows are
// stored bottom-up. Nothing when the buffer is too short.
std::optional<Image> convertRGB32(const uint8_t* data, size_t size, int width, int height, int stride);
// A luma plane, then interleaved U/V at half resolution.
std::optional<Image> convertNV12(const uint8_t* data, size_t size, int width, int height, int stride);

// Frames wider than 640 px shrunk to 640 wide by nearest-neighbour sampling.
Image shrinkNRGBA(Image frame);

}  // namespace ovrin::qr
