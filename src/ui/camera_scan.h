// The camera scan of the import dialog: the worker that reads frames,
// previews and decodes them, and the dialog-side state of one scan that
// makes its end happen once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "qr/camera.h"
#include "qr/image_ops.h"
#include "ui/node_table_model.h"

namespace ovrin::ui {

using CameraOpener = std::function<Result<std::unique_ptr<qr::CameraImpl>>()>;
// decodeQRFromImageRobust in the product.
using QRDecoder = std::function<Result<std::string>(const qr::ImagePtr&)>;

// Called on the scan worker; the caller posts them to the window thread
// itself. An unset function is skipped.
struct CameraScanEvents {
    std::function<void(std::string status)> status;
    // At most once per previewEvery; the first frame always.
    std::function<void(qr::ImagePtr frame)> preview;
    // The trimmed text of a code that is a link; the scan stops after it.
    std::function<void(std::string text)> found;
    // A code that is no link, once per distinct text in a row.
    std::function<void(std::string text)> rejected;
};

struct CameraScanTimings {
    std::chrono::milliseconds previewEvery{80};
    std::chrono::milliseconds decodeEvery{200};
};

// Opens the camera and scans until a link is found, the camera fails or
// `ctx` ends; the camera is closed on every way out. Blocks: run it on a
// worker.
void runCameraScan(const Context& ctx, Clock& clock, const CameraOpener& open, const QRDecoder& decode,
                   const Translator& tr, const CameraScanEvents& events, CameraScanTimings timings = {});

// One scan as the dialog sees it. The Cancel button and a found link can
// both end it, from different threads at once; it ends once, and a link
// that arrives after the end is dropped.
class CameraScanSession {
public:
    // closeDialog: called once by the end (on the ending caller's thread);
    // the dialog may already be gone by then, so it checks.
    explicit CameraScanSession(std::function<void()> closeDialog);
    CameraScanSession(const CameraScanSession&) = delete;
    CameraScanSession& operator=(const CameraScanSession&) = delete;

    // The context the scan worker runs under; cancelled by the end.
    const Context& context() const { return ctx_; }

    // Ends the scan once: cancels the context and closes the dialog.
    void finish();
    bool finished() const { return claimed_.load(); }

    // A found link: onURL(text), then the end, only when the scan has not
    // ended; whether it was used.
    bool deliverURL(const std::string& text, const std::function<void(const std::string&)>& onURL);

private:
    CameraScanSession(std::function<void()> closeDialog, std::pair<Context, std::function<void()>> scan);
    // True for the one caller that gets to end the scan.
    bool claim() { return !claimed_.exchange(true); }
    void end();

    std::function<void()> closeDialog_;
    Context ctx_;
    std::function<void()> cancel_;
    std::atomic<bool> claimed_{false};
};

}  // namespace ovrin::ui
