/*
 * Drives the QR camera scan and ends one scan exactly once. runCameraScan opens the camera, then
 * for each frame throttles previews and decodes by the injected clock, stops at the first decoded
 * text isLink accepts, and reports other texts as rejected. All events go through emit, so unset
 * callbacks are skipped. CameraScanSession pairs a cancellable context with an atomic claim:
 * whichever of finish and deliverURL claims first cancels the worker's context and closes the
 * dialog, and later calls do nothing.
 */
#include "ui/camera_scan.h"

#include <optional>

#include "base/strings.h"
#include "subscription/link.h"
#include "ui/qr_import.h"

namespace ovrin::ui {

namespace {

template <class Fn, class Arg>
void emit(const Fn& fn, Arg&& arg) {
    if (fn) fn(std::forward<Arg>(arg));
}

bool isLink(std::string_view text) {
    return !subscription::NormalizeHTTPURL(text).empty() || !subscription::ExtractSubscriptionURL(text).empty();
}

}  // namespace

void runCameraScan(const Context& ctx, Clock& clock, const CameraOpener& open, const QRDecoder& decode,
                   const Translator& tr, const CameraScanEvents& events, CameraScanTimings timings) {
    // A failure to open, like a failed frame below, ends the scan after one hint.
    Result<std::unique_ptr<qr::CameraImpl>> opened = open();
    if (!opened) {
        emit(events.status, cameraHintText(tr, opened.error()));
        return;
    }
    // Closes the camera on every way out of the loop.
    qr::Camera camera(std::move(*opened));
    emit(events.status, tr("Point the camera at the subscription QR code.", "将摄像头对准订阅二维码。"));

    std::optional<Clock::TimePoint> lastPreview, lastDecode;
    std::optional<std::string> lastRejected;
    while (!ctx.done()) {
        Result<qr::Image> frame = camera.Frame(ctx);
        // Checked again after Frame, so a frame returned as the scan is cancelled is neither
        // previewed nor decoded.
        if (ctx.done()) return;
        if (!frame) {
            emit(events.status, cameraHintText(tr, frame.error()));
            return;
        }
        auto image = std::make_shared<const qr::Image>(std::move(*frame));
        Clock::TimePoint now = clock.now();
        if (!lastPreview || now - *lastPreview >= timings.previewEvery) {
            lastPreview = now;
            emit(events.preview, image);
        }
        // With frames every 50 ms and the default timings, previews fall at 0, 100, 200 ms and
        // decodes at 0, 200, 400 ms.
        if (lastDecode && now - *lastDecode < timings.decodeEvery) continue;
        lastDecode = now;
        Result<std::string> text = decode(image);
        // lastDecode was already set, so a frame with no code still waits out decodeEvery.
        if (!text) continue;  // no code in view yet
        std::string trimmed = Trimmed(*text);
        if (isLink(trimmed)) {
            emit(events.found, trimmed);
            return;
        }
        // The same code held in front of the camera is reported once.
        if (trimmed != lastRejected) {
            lastRejected = trimmed;
            emit(events.rejected, trimmed);
        }
    }
}

// withCancel supplies the scan's context together with the function that cancels it.
CameraScanSession::CameraScanSession(std::function<void()> closeDialog)
    : CameraScanSession(std::move(closeDialog), Context::Background().withCancel()) {}

CameraScanSession::CameraScanSession(std::function<void()> closeDialog, std::pair<Context, std::function<void()>> scan)
    : closeDialog_(std::move(closeDialog)), ctx_(std::move(scan.first)), cancel_(std::move(scan.second)) {}

void CameraScanSession::finish() {
    if (claim()) end();
}

// onURL runs before end, so the link is handed over before the dialog closes; a late link is
// dropped and false returned.
bool CameraScanSession::deliverURL(const std::string& text, const std::function<void(const std::string&)>& onURL) {
    if (!claim()) return false;
    if (onURL) onURL(text);
    end();
    return true;
}

void CameraScanSession::end() {
    // Cancelling first makes the worker's loop stop at its next ctx.done check.
    cancel_();
    if (closeDialog_) closeDialog_();
}

}  // namespace ovrin::ui
