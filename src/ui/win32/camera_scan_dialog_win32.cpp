// The scan dialog: the camera's live picture and a status line while a
// worker looks for a subscription QR code in the frames.
#include <windows.h>

#include "qr/qr_decode.h"
#include "ui/camera_scan.h"
#include "ui/win32/dialog.h"
#include "ui/win32/main_window.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

// The newest frame, stretched over the preview (its proportions are not
// kept). Set, painted and dropped on the window thread only.
class CameraPreview {
public:
    void set(qr::ImagePtr frame) {
        if (frame && !frame->empty()) frame_ = std::move(frame);
    }
    void paint(const Canvas& c, const Rect& r) const {
        if (frame_) paintImage(c, *frame_, r.x, r.y, r.w, r.h);
    }
    void dispose() { frame_.reset(); }

private:
    qr::ImagePtr frame_;
};

}  // namespace

void runCameraQRScan(MainWindow& w, Window& owner, std::function<void(const std::string&)> onURL) {
    if (!w.mw || !owner.hwnd) return;
    auto body = makeBox(Arrange::VBox, Margins::all(12), 10);
    body->minSize = {400, 360};
    Window dialog(translate("Scan QR code", "扫描二维码"), body, &owner);
    dialog.setBackground(colorWindowBackground);
    auto session = std::make_shared<CameraScanSession>([&dialog] { dialog.done(dialogCancel); });

    Label* status = addDialogLabel(dialog, *body, translate("Opening camera…", "正在打开摄像头…"), faceSegoe, 9);
    auto previewNode = body->add(std::make_shared<LayoutNode>());
    previewNode->setFixedSize(360, 240);
    auto previewWidget = std::make_unique<PaintedWidget>();
    previewWidget->background = colorControlFill;
    previewWidget->doubleBuffered = true;
    PaintedWidget* preview = dialog.add(std::move(previewWidget), previewNode);
    CameraPreview frames;
    preview->paint = [&frames](const Canvas& c, const Rect& r) { frames.paint(c, r); };

    body->add(makeSpacer(1, true));
    auto actions = body->add(makeBox(Arrange::HBox, Margins::all(0), 8));
    actions->add(makeSpacer(1, false));
    ovrinDialogButton cancel{.label = translate("Cancel", "取消")};
    cancel.declare(dialog, *actions);
    cancel.onClick = [session] { session->finish(); };

    if (auto st = dialog.createWindow(); !st) {
        session->finish();
        return;
    }
    applyOvrinDialogChrome(dialog);
    applyOvrinDialogBodyLabel(*status);
    cancel.Wire();
    dialog.initialFocus = cancel.cw;

    // The worker's events reach the dialog only while it is open.
    Lifetime alive;
    auto toDialog = [&w, watch = alive.watch()](std::function<void()> f) { w.ex->post(Lifetime::guard(watch, std::move(f))); };
    CameraScanEvents events{
        .status = [toDialog, status, &dialog](std::string text) {
            toDialog([status, &dialog, text] {
                status->setText(text);
                dialog.requestLayout();
            });
        },
        .preview = [toDialog, preview, &frames](qr::ImagePtr frame) {
            toDialog([preview, &frames, frame] {
                frames.set(frame);
                preview->invalidate();
            });
        },
        .found = [toDialog, session, onURL](std::string text) {
            toDialog([session, onURL, text] { session->deliverURL(text, onURL); });
        },
        .rejected = [toDialog, &dialog](std::string) {
            toDialog([&dialog] {
                messageBox(dialog.hwnd, translate("Notice", "提示"),
                           translate("Please enter a valid HTTP or HTTPS subscription URL.",
                                     "请输入有效的 HTTP 或 HTTPS 订阅链接"),
                           MessageIcon::Information);
            });
        },
    };
    w.ex->runOnWorker([session, events] {
        runCameraScan(session->context(), Clock::System(), qr::openDefaultCamera, qr::decodeQRFromImageRobust, translate,
                      events);
    });
    dialog.requestLayout();
    runOwnedDialog(w, dialog);
    // Closed by the close box or Escape: the scan ends with the dialog.
    session->finish();
    frames.dispose();
}

}  // namespace ovrin::ui::win
