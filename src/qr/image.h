// The picture type of the QR module.
#pragma once

#include "base/rgba_image.h"

namespace ovrin::qr {

using Image = RGBAImage;

}  // namespace ovrin::qr
