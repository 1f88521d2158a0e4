/*
 * Each error is built once, on first call, and the same object is returned after that.
 */
#include "qr/errors.h"

namespace ovrin::qr {

const Error& ErrQRNotFound() {
    static const Error e = Error::New("qr not found");
    return e;
}

const Error& ErrImageUnreadable() {
    static const Error e = Error::New("image unreadable");
    return e;
}

}  // namespace ovrin::qr
