// Decoding picture data (PNG, JPEG, GIF, BMP, TIFF, WebP, recognised from
// the data itself) into an RGBA image.
#pragma once

#include <string_view>

#include "base/error.h"
#include "qr/image.h"

namespace ovrin::qr {

// Largest picture data we accept: 12 MiB.
constexpr size_t kMaxImageBytes = 12u * 1024u * 1024u;
// Largest decoded picture (width x height); a small file may claim a huge
// size, and the search scales everything down to 2048 px anyway.
constexpr long long kMaxImagePixels = 64LL * 1024 * 1024;

enum class PictureFormat { Unknown, PNG, JPEG, GIF, BMP, TIFF, WebP };

PictureFormat detectPictureFormat(std::string_view data);

// The first frame of the picture; any failure is ErrImageUnreadable (the
// decoder's own error is not passed on).
Result<Image> decodeImageBytes(std::string_view data);

}  // namespace ovrin::qr
