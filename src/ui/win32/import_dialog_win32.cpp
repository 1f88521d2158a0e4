// The import dialog: a subscription link typed or pasted, or a QR code from
// the clipboard, a picture file or the camera. Every way ends in the
// controller's importPayload, which closes the dialog once the import runs.
#include <windows.h>

#include "base/strings.h"
#include "qr/clipboard.h"
#include "qr/qr_decode.h"
#include "ui/win32/dialog.h"
#include "ui/win32/main_window.h"

namespace ovrin::ui::win {

namespace {

constexpr const char* kImageFilter =
    "Images (*.png;*.jpg;*.jpeg;*.gif;*.webp;*.bmp)|*.png;*.jpg;*.jpeg;*.gif;*.webp;*.bmp";

Result<std::string> decodeClipboardPicture() {
    auto image = qr::clipboardImage();
    if (!image) return Fail(image.error());
    // A clipboard without an image fails with the clipboard's error before any decoding is tried.
    return qr::decodeQRFromImageRobust(std::make_shared<const qr::Image>(std::move(*image)));
}

// The field stays one line: a pasted text loses its line breaks, not its lines.
void keepOneLine(LineEdit& field) {
    // Example: "a\r\nb" becomes "ab".
    std::string text = field.text();
    std::string joined;
    for (char c : text) {
        if (c != '\r' && c != '\n') joined += c;
    }
    // Returning when nothing was stripped stops a re-entered call from setting the text again.
    if (joined == text) return;
    field.setText(joined);
    field.moveCaretToEnd();
}

}  // namespace

void showImportDialog(MainWindow& w, std::string_view text) {
    // No dialog opens while the controller is busy or exiting, or before the window and controller
    // exist.
    if (!w.mw || !w.ctl || w.ctl->state().busy || w.ctl->state().exiting) return;
    auto body = makeBox(Arrange::VBox, Margins::all(12), 10);
    body->minSize = {460, 240};
    Window dialog(translate("Import subscription", "导入订阅"), body, w.mw.get());
    dialog.setBackground(colorWindowBackground);

    auto sources = body->add(makeBox(Arrange::HBox, Margins{}, 8));
    ovrinDialogButton paste{.label = translate("Paste QR image", "粘贴二维码图片")};
    ovrinDialogButton camera{.label = translate("Open camera", "开启摄像头")};
    ovrinDialogButton choose{.label = translate("Choose image…", "选择图片…")};
    // The buttons are locals whose lambdas hold them, so they stay alive until runOwnedDialog
    // returns.
    for (auto* b : {&paste, &camera, &choose}) b->declare(dialog, *sources);

    Label* note = addDialogLabel(dialog, *body,
                                 translate("Only one subscription is kept; a new import fully replaces the previous "
                                           "subscription and nodes.",
                                           "只保留一份订阅；新导入会完整替换旧订阅和节点。"));
    // Two lines where the text is longer than the dialog is wide.
    note->wrap = true;
    // Clearing measure lets the 36-unit minimum height hold the two wrapped lines, instead of a
    // one-line text size.
    note->node->measure = nullptr;
    note->node->minSize.h = 36;

    auto linkRow = body->add(makeBox(Arrange::HBox, Margins{}, 8));
    linkRow->vAlign = Align::Center;
    Label* linkLabel = addDialogLabel(dialog, *linkRow, translate("Subscription link:", "订阅链接："));
    linkLabel->node->minSize.w = 84;
    auto fieldNode = linkRow->add(std::make_shared<LayoutNode>());
    fieldNode->stretch = 1;
    auto fieldWidget = std::make_unique<LineEdit>();
    // Made multi-line so that pasted text with breaks reaches onTextChanged, where keepOneLine
    // strips them.
    fieldWidget->multiLine = true;
    fieldWidget->face = faceYaHei;
    fieldWidget->background = colorSoftAccentFill;
    fieldWidget->setAccessibleName(translate("Subscription link", "订阅链接"));
    LineEdit* field = dialog.add(std::move(fieldWidget), fieldNode);

    body->add(makeSpacer(1, true));
    auto actions = body->add(makeBox(Arrange::HBox, Margins::all(0), 8));
    actions->add(makeSpacer(1, false));
    ovrinDialogButton importButton{.label = translate("Import", "导入"), .primary = true};
    ovrinDialogButton cancel{.label = translate("Cancel", "取消")};
    importButton.declare(dialog, *actions);
    cancel.declare(dialog, *actions);

    // On failure the error has already been shown to the user.
    if (!createOvrinDialog(dialog, w.mw->hwnd)) return;
    // Work handed back from a worker reaches the dialog only while it is open.
    Lifetime alive;
    auto tryImport = [&w, &dialog](const std::string& link) {
        // The dialog is closed through a callback that runs only when the controller starts the
        // import, so a rejected link leaves the dialog open.
        return w.ctl->importPayload(link, [&dialog] { dialog.done(dialogCancel); });
    };
    auto decodeQRPayload = [&w, &alive, field, tryImport](std::function<Result<std::string>()> source) {
        // The decoded link is shown in the field before it is imported, so a rejected link stays
        // visible for editing.
        w.ctl->decodeQR(std::move(source), alive.watch(), [field, tryImport](std::string decoded) {
            field->setText(decoded);
            tryImport(decoded);
        });
    };

    applyOvrinDialogYaHeiLabel(*note);
    applyOvrinDialogYaHeiLabel(*linkLabel);
    field->setText(text);
    field->onTextChanged = [field] { keepOneLine(*field); };
    // onTextChanged was set after the initial setText, so the initial text is stripped here
    // explicitly.
    keepOneLine(*field);
    field->moveCaretToEnd();
    // Needs the label's font, so it comes after the label faces are set.
    applyOvrinImportURLEdit(*field, *linkLabel);

    importButton.onClick = [field, tryImport] { tryImport(field->text()); };
    cancel.onClick = [&dialog] { dialog.done(dialogCancel); };
    paste.onClick = [decodeQRPayload] { decodeQRPayload(decodeClipboardPicture); };
    choose.onClick = [&dialog, decodeQRPayload] {
        auto path = chooseOpenFile(dialog.hwnd, translate("Choose QR image", "选择二维码图片"), kImageFilter);
        // A cancelled or blank choice does nothing.
        if (!path || Trimmed(*path).empty()) return;
        // The trimmed path is captured by value, because the decode runs after this handler
        // returns.
        decodeQRPayload([p = Trimmed(*path)] { return qr::DecodeQRFromFile(p); });
    };
    camera.onClick = [&w, &dialog, field, tryImport] {
        runCameraQRScan(w, dialog, [field, tryImport](const std::string& link) {
            field->setText(link);
            tryImport(link);
        });
    };
    // Wiring needs each button's window handle, so it comes after the dialog is created.
    for (auto* b : {&paste, &camera, &choose, &importButton, &cancel}) b->Wire();
    dialog.initialFocus = field;
    // Enter does the same as the Import button.
    dialog.onEnter = [field, tryImport] { tryImport(field->text()); };
    dialog.requestLayout();
    runOwnedDialog(w, dialog);
}

}  // namespace ovrin::ui::win
