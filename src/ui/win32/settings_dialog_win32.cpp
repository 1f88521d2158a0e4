// The settings dialog of the node list's header link: software update,
// about, the custom routing count with its manage dialog, and two advice
// rows.
#include <windows.h>

#include "base/fileio.h"
#include "core/update_check.h"
#include "core/version.h"
#include "ui/settings_texts.h"
#include "ui/win32/dialog.h"
#include "ui/win32/main_window.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

// Adds the direct and proxy domain lists together, so 3 direct and 2 proxy domains give a count of
// 5.
int customRoutingCount(Backend& bk) {
    auto [direct, proxy] = bk.CustomRoutingDomains();
    return static_cast<int>(direct.size() + proxy.size());
}

// Min and max height are both set to 28, so each row is exactly 28 pixels tall, with its children
// 8 apart and centred vertically.
std::shared_ptr<LayoutNode> rowBox(LayoutNode& body) {
    auto row = body.add(makeBox(Arrange::HBox, Margins::all(0), 8));
    row->minSize.h = row->maxSize.h = 28;
    row->vAlign = Align::Center;
    return row;
}

// A zero-width node of fixed height, added on top of the body's 10-pixel spacing between children.
std::shared_ptr<LayoutNode> verticalGap(LayoutNode& body, int h) {
    auto gap = body.add(std::make_shared<LayoutNode>());
    gap->setFixedSize(0, h);
    return gap;
}

// A title, a stretch and a Details… button that shows a box over `dialog`.
struct settingsTipRow {
    // Null until declare runs; openSettings later applies the YaHei label font through this
    // pointer.
    Label* title = nullptr;
    ovrinDialogButton details;

    // The 416 minimum width is the body's 440 less its 12-pixel margins on each side. The Details
    // handler captures `dialog` by reference, so this row must not be clicked after that window is
    // gone.
    void declare(Window& dialog, LayoutNode& body, std::string rowTitle, std::string boxTitle, std::string text) {
        auto row = rowBox(body);
        row->minSize.w = 416;
        title = addDialogLabel(dialog, *row, std::move(rowTitle));
        row->add(makeSpacer(1, false));
        details.label = translate("Details…", "详细说明…");
        details.onClick = [&dialog, boxTitle = std::move(boxTitle), text = std::move(text)] {
            messageBox(dialog.hwnd, boxTitle, text, MessageIcon::Information);
        };
        details.declare(dialog, *row);
    }
};

// The update check reports through the window thread, to a dialog that may
// have closed meanwhile.
void onSettingsUpdate(MainWindow& w, ovrinDialogButton& button, Label& status, Lifetime::Watch alive) {
    // The button stays disabled through the progress updates; only the error hand-back below turns
    // it on again.
    button.SetEnabled(false);
    status.setText(translate("Checking…", "正在检查…"));
    // Every hand-back goes through the executor to the window thread, wrapped by the watch.
    // `status` and `button` are locals of openSettings that may be gone by the time it runs.
    auto toDialog = [&w, alive](std::function<void()> f) { w.ex->post(Lifetime::guard(alive, std::move(f))); };
    core::BeginUpdateCheck(
        [toDialog, &status](int step) { toDialog([&status, text = core::FormatUpdateProgress(step)] { status.setText(text); }); },
        [toDialog, &w, &button, &status](const Error& err) {
            // The message is copied into the closure now, because the posted closure runs after
            // this callback has returned.
            toDialog([&w, &button, &status, text = err.message()] {
                button.SetEnabled(true);
                status.setText("");
                messageBox(w.mw ? w.mw->hwnd : nullptr, translate("Error", "错误"), text, MessageIcon::Error);
            });
        });
}

}  // namespace

void showAboutDialog(MainWindow& w) {
    // The file reader is passed as a function, so VERSION is read only if AboutVersion calls it.
    std::string version = core::AboutVersion(core::kVersionText, [] { return ReadFileText("VERSION"); });
    messageBox(w.mw ? w.mw->hwnd : nullptr, translate("About", "关于"), aboutText(translate, version),
               MessageIcon::Information);
}

void openSettings(MainWindow& w) {
    // The dialog needs the main window as its owner. Without one, nothing is shown.
    if (!w.mw || !w.mw->hwnd) return;
    auto body = makeBox(Arrange::VBox, Margins::all(12), 10);
    body->minSize.w = body->maxSize.w = 440;
    Window dialog(translate("Settings", "设置"), body, w.mw.get());
    dialog.setBackground(colorWindowBackground);

    auto top = rowBox(*body);
    ovrinDialogButton update{.label = translate("Software update", "软件更新")};
    update.declare(dialog, *top);
    Label* updateStatus = addDialogLabel(dialog, *top, "");
    top->add(makeSpacer(1, false));
    ovrinDialogButton about{.label = translate("About", "关于")};
    ovrinDialogButton close{.label = translate("Close", "关闭"), .danger = true};
    about.declare(dialog, *top);
    close.declare(dialog, *top);

    Label* routingCount = nullptr;
    ovrinDialogButton manage{.label = translate("Manage…", "管理…")};
    // The routing row exists only outside global mode. Otherwise `routingCount` stays null: the
    // font loop skips it, and `manage` is never wired.
    bool routing = !isGlobalMode(w.bk.Mode());
    if (routing) {
        verticalGap(*body, 6);
        auto row = rowBox(*body);
        routingCount = addDialogLabel(dialog, *row, customRoutingSummaryText(translate, customRoutingCount(w.bk)));
        row->add(makeSpacer(1, false));
        manage.declare(dialog, *row);
    }

    verticalGap(*body, 6);
    settingsTipRow webrtc, account;
    webrtc.declare(dialog, *body, translate("WebRTC in browser", "浏览器 WebRTC"), "WebRTC",
                   translate("If you browse the web, disable WebRTC in the browser (or use a WebRTC leak-protection "
                             "setting/extension). Otherwise the browser may expose your real IP even while Ovrin is "
                             "connected.",
                             "若用浏览器上网，请在浏览器中关闭 WebRTC（或开启防 WebRTC 泄漏的设置/扩展），否则即使 Ovrin "
                             "已连接，仍可能暴露真实 IP。"));
    verticalGap(*body, 4);
    std::string accountTitle = translate("Account & region", "账号与地区");
    account.declare(
        dialog, *body, accountTitle, accountTitle,
        translate("Reduce account risk on Facebook, Netflix, and similar services:\n"
                  "• Turn off location / GPS for the browser or app, or deny location permission.\n"
                  "• Match system and browser language to the region you use (avoid CN locale with a US node).\n"
                  "• Use a consistent time zone and avoid switching regions too often in one session.",
                  "降低 Facebook、Netflix 等平台的封号/限制风险：\n"
                  "• 关闭浏览器或应用的定位/GPS，或拒绝位置权限。\n"
                  "• 系统语言、浏览器语言尽量与所用节点地区一致（避免中国区域设置配美国节点）。\n"
                  "• 时区保持一致，同一会话内不要频繁切换国家/地区。"));

    // On failure this returns before any handler is set, so no button can act.
    if (!createOvrinDialog(dialog, w.mw->hwnd)) return;
    // Declared after creation and destroyed when openSettings returns. The watches it hands to
    // update checks outlast it only as far as Lifetime::guard allows.
    Lifetime alive;
    for (Label* l : {updateStatus, routingCount, webrtc.title, account.title}) {
        if (l) applyOvrinDialogYaHeiLabel(*l);
    }
    // Dereferences `routingCount` without a check. It is reached only through `manage`, which is
    // wired only when that label exists.
    auto refreshCount = [&w, &dialog, routingCount] {
        routingCount->setText(customRoutingSummaryText(translate, customRoutingCount(w.bk)));
        dialog.requestLayout();
    };
    // The locals captured by reference stay valid because runOwnedDialog does not return until the
    // dialog has ended.
    update.onClick = [&w, &update, updateStatus, &dialog, &alive] {
        onSettingsUpdate(w, update, *updateStatus, alive.watch());
        dialog.requestLayout();
    };
    about.onClick = [&w] { showAboutDialog(w); };
    close.onClick = [&dialog] { dialog.done(dialogCancel); };
    manage.onClick = [&w, &dialog, refreshCount] {
        showManageCustomRoutingDialog(w, dialog, refreshCount);
        // A change whose hand-back the closed dialog no longer took.
        refreshCount();
    };
    // Wiring comes after creation and after every onClick is set, so each control starts with its
    // final handler.
    for (auto* b : {&update, &about, &close, &webrtc.details, &account.details}) b->Wire();
    if (routing) manage.Wire();
    dialog.initialFocus = close.cw;
    dialog.requestLayout();
    // Blocks until a handler calls done, such as Close with dialogCancel.
    runOwnedDialog(w, dialog);
    ovrinSyncAllLinkHovers();
}

}  // namespace ovrin::ui::win
