// The decoders behind decodeImageBytes, all maintained for hostile input:
// on Windows the Windows Imaging Component for every format (Windows 7 and
// Wine have no WebP decoder, so there WebP fails); natively libpng,
// libjpeg-turbo, giflib, libtiff, libwebp and our own BMP reader. Each
// returns nothing on any failure.
#pragma once

#include <optional>
#include <string_view>

#include "qr/image.h"
#include "qr/image_decode.h"

namespace ovrin::qr {

// The first frame of `data`, recognised as `format` (not Unknown); at most
// kMaxImagePixels.
std::optional<Image> decodePicture(PictureFormat format, std::string_view data);

// BMP files (the native build; Windows has its own decoder).
std::optional<Image> decodeBMP(std::string_view data);
// GIF, the first frame (the native build).
std::optional<Image> decodeGIF(std::string_view data);

}  // namespace ovrin::qr
