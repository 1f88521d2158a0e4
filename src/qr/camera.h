// The default camera as a source of frames for the scan dialog. On Windows
// it is read through Media Foundation on a capture thread of its own that
// always holds the newest frame; elsewhere there is no camera.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "qr/image.h"

namespace ovrin::qr {

const Error& ErrNoCamera();       // "no camera"
const Error& ErrCameraDenied();   // "camera denied"
const Error& ErrCameraClosed();   // "camera closed"
const Error& ErrCameraCapture();  // "camera capture"

class CameraImpl {
public:
    virtual ~CameraImpl() = default;
    // The newest frame not yet taken (RGBA, at most 640 px wide), waiting
    // for one; the context's error when it ends first.
    virtual Result<Image> Frame(const Context& ctx) = 0;
    // Stops capturing; returns when the device is released.
    virtual void Close() = 0;
};

// Opens the first video capture device; returns once frames flow or the
// opening failed.
Result<std::unique_ptr<CameraImpl>> openDefaultCamera();

// A Media Foundation or COM result code as one of the camera errors:
// E_ACCESSDENIED is "camera denied", 0xC00DABE2 "no camera", any other
// failure "camera capture: 0x%08X"; success codes are no error.
std::optional<Error> mfMapHR(uint32_t hr);

// Holds one open camera; Close empties it once.
class Camera {
public:
    explicit Camera(std::unique_ptr<CameraImpl> impl) : impl_(std::move(impl)) {}
    ~Camera() { Close(); }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // "camera closed" once the holder is empty.
    Result<Image> Frame(const Context& ctx);
    void Close();

private:
    std::mutex mu_;
    std::shared_ptr<CameraImpl> impl_;
};

}  // namespace ovrin::qr
