// Clipboard device-independent bitmaps as BMP files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::qr {

// A BMP file made from a packed DIB (header, optional masks and palette,
// pixels) by putting the 14-byte file header in front; nothing when the
// DIB header size is below 40 or beyond the data.
std::optional<std::string> dibToBMP(std::string_view dib);

}  // namespace ovrin::qr
