// Reading a picture from the Windows clipboard, trying its formats in a
// fixed order: registered "PNG" and "image/png", CF_DIB, CF_DIBV5,
// CF_BITMAP, then the first picture file of a CF_HDROP list.
#pragma once

#include "base/error.h"
#include "qr/image.h"

namespace ovrin::qr {

// "no clipboard image": the clipboard cannot be opened or holds no usable
// picture.
const Error& ErrNoClipboardImage();

Result<Image> clipboardImage();

}  // namespace ovrin::qr
