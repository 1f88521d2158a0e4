// The decoders behind decodeImageBytes. PNG, JPEG, GIF and BMP are decoded
// by stb_image everywhere; TIFF and WebP by libtiff and libwebp natively and
// by the Windows Imaging Component on Windows (which has no WebP decoder on
// Windows 7). Each returns nothing on any failure.
#pragma once

#include <optional>
#include <string_view>

#include "qr/image.h"

namespace ovrin::qr {

std::optional<Image> decodeWithStb(std::string_view data);
std::optional<Image> decodeTIFF(std::string_view data);
std::optional<Image> decodeWebP(std::string_view data);

}  // namespace ovrin::qr
