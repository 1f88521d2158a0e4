/*
 * Defines the camera errors as function-local statics, so each call returns the same object. It
 * also maps result codes onto them and implements Camera as a holder guarded by a mutex that calls
 * its CameraImpl outside the lock.
 */
#include "qr/camera.h"

#include <cstdio>

namespace ovrin::qr {

const Error& ErrNoCamera() {
    static const Error e = Error::New("no camera");
    return e;
}
const Error& ErrCameraDenied() {
    static const Error e = Error::New("camera denied");
    return e;
}
const Error& ErrCameraClosed() {
    static const Error e = Error::New("camera closed");
    return e;
}
const Error& ErrCameraCapture() {
    static const Error e = Error::New("camera capture");
    return e;
}

std::optional<Error> mfMapHR(uint32_t hr) {
    // Codes with the severity bit clear are successes, so they map to no error.
    if ((hr & 0x80000000u) == 0) return std::nullopt;
    if (hr == 0x80070005u) return ErrCameraDenied();
    if (hr == 0xC00DABE2u) return ErrNoCamera();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    // Other failures keep ErrCameraCapture as their cause, with text such as "camera capture:
    // 0x80004005".
    return Error::Wrap(ErrCameraCapture().message() + ": " + code, ErrCameraCapture());
}

Result<Image> Camera::Frame(const Context& ctx) {
    std::shared_ptr<CameraImpl> impl;
    {
        std::lock_guard lock(mu_);
        // The impl is copied out under the lock and used after it is released. A slow Frame then
        // does not block Close, and the shared_ptr keeps the impl alive if Close runs meanwhile.
        impl = impl_;
    }
    if (!impl) return Fail(ErrCameraClosed());
    return impl->Frame(ctx);
}

void Camera::Close() {
    std::shared_ptr<CameraImpl> impl;
    {
        std::lock_guard lock(mu_);
        // Moving out empties the holder, so a second Close, the destructor's included, finds
        // nothing to close.
        impl = std::move(impl_);
    }
    if (impl) impl->Close();
}

}  // namespace ovrin::qr
