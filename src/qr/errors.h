// The fixed errors of picture and QR decoding, compared by identity.
#pragma once

#include "base/error.h"

namespace ovrin::qr {

// "qr not found": the picture was read but no code was decoded.
const Error& ErrQRNotFound();
// "image unreadable": no picture in an accepted format, empty or too large
// data, or a file that cannot be opened.
const Error& ErrImageUnreadable();

}  // namespace ovrin::qr
