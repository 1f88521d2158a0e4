/*
 * A single error, built on first use and returned by reference each time.
 */
#include "qr/clipboard.h"

namespace ovrin::qr {

const Error& ErrNoClipboardImage() {
    static const Error e = Error::New("no clipboard image");
    return e;
}

}  // namespace ovrin::qr
