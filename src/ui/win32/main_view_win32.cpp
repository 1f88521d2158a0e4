// The main window as the controller's view: repaints, boxes, the notice
// line, the labels, the table's current row, and the end of the window.
#include "core/app_log.h"
#include "locale/locale.h"
#include "session/port_reclaim.h"
#include "ui/shell_texts.h"
#include "ui/win32/app_icon.h"
#include "ui/win32/main_window.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

std::string translate(std::string_view en, std::string_view zh) { return locale::tr(en, zh); }

MainWindow::~MainWindow() { releaseResources(); }

// Does nothing before the window is created or after it is gone.
void MainWindow::repaint(ViewPart part) {
    if (!mw || !mw->hwnd) return;
    const ShellState& s = ctl->state();
    switch (part) {
        case ViewPart::ConnectButton:
            cwConnect->setAccessibleName(s.connectLabel);
            cwConnect->invalidate();
            break;
        case ViewPart::StatusLine: {
            // Read out as painted: the connection state, then the node.
            StatusText status = connectionStatus(translate, s.disconnecting, s.busy, s.sessionRunning);
            cwSelectedNode->setAccessibleName(
                status.text + "  " + selectedNodeLabel(translate, s.selected, ctl->nodeModel().SubscriptionDisplayID()));
            cwSelectedNode->invalidate();
            break;
        }
        case ViewPart::HeaderLinks:
            cwNodeListHeader->setAccessibleName(s.nodeCountText);
            cwLinkLatency->setAccessibleName(s.linkLatencyText);
            // The latency link's enabled state comes from the controller on each repaint.
            cwLinkLatency->setEnabled(ctl->latencyLinkEnabled());
            cwNodeListHeader->invalidate();
            cwLinkSettings->invalidate();
            cwLinkLatency->invalidate();
            break;
        case ViewPart::ModePicker:
            // Any mode other than "global" is read out as Rule.
            cwMode->setAccessibleName(translate("Mode: ", "模式：") +
                                      (s.mode == "global" ? translate("Global", "全局") : translate("Rule", "规则")));
            cwMode->invalidate();
            break;
        case ViewPart::NodeRows:
            tvNodes->invalidate();
            break;
        case ViewPart::PlusButton:
            cwPlus->invalidate();
            break;
    }
}

void MainWindow::showMessage(std::string_view title, std::string_view text, MessageIcon icon) {
    messageBox(mw ? mw->hwnd : nullptr, title, text, icon);
}

void MainWindow::setNotice(const Notice& n) {
    if (!lblNotice) return;
    // Its place does not depend on its text: only showing or hiding it moves
    // what lies below.
    bool moved = lblNotice->node->visible != n.visible;
    lblNotice->setText(n.text);
    lblNotice->setTooltip(n.tooltip);
    lblNotice->setTextColor(n.color);
    lblNotice->setVisible(n.visible);
    if (moved) mw->requestLayout();
}

void MainWindow::setSubscriptionLabels(const SubscriptionLabels& labels) {
    // The expiry is as wide as its text, with the refresh button beside it.
    bool moved = lblExpire->text() != labels.expire;
    lblSub->setText(labels.sub);
    lblSub->setTextColor(labels.subColor);
    lblExpire->setText(labels.expire);
    lblExpire->setTextColor(labels.expireColor);
    if (moved) mw->requestLayout();
}

void MainWindow::resizeNodeTable(int rows) { syncOvrinNodeListTableSize(*this, rows); }

void MainWindow::setCurrentRow(int row) {
    if (tvNodes) tvNodes->setCurrentIndex(row);
}

std::string MainWindow::clipboardText() {
    auto text = readClipboardText(mw->hwnd);
    // A failed read returns an empty string.
    return text ? *text : std::string();
}

void MainWindow::openImportDialog(std::string_view text) { showImportDialog(*this, text); }

PortPrompt MainWindow::promptPortReclaim(const Error& err) {
    // Maps the two port errors to a prompt result; any other error returns NotAPortError so the
    // caller handles it.
    if (auto* confirm = err.as<session::PortReclaimNeedConfirmError>())
        return promptThirdPartyPortReclaim(*this, confirm->DialogMessage()) ? PortPrompt::Confirmed : PortPrompt::Declined;
    if (auto* failed = err.as<session::PortKillFailedError>()) {
        promptPortKillFailed(*this, failed->DialogMessage());
        return PortPrompt::Reported;
    }
    return PortPrompt::NotAPortError;
}

void MainWindow::beginExit() {
    // The DPI callback is cleared first so that no relayout runs during teardown.
    setDPIChangeCallback(nullptr);
    // Modal dialogs first: their loops would otherwise outlive the window.
    for (auto it = openDialogs.rbegin(); it != openDialogs.rend(); ++it) (*it)->done(dialogCancel);
    if (mw && mw->hwnd) ShowWindow(mw->hwnd, SW_HIDE);
    if (trayIcon) trayIcon->dispose();
}

void MainWindow::finishExit() {
    // Runs before DestroyWindow so the icons can still be detached from a live window.
    releaseResources();
    if (mw && mw->hwnd) DestroyWindow(mw->hwnd);
}

// Each resource is checked and then reset, so a second call, such as the destructor's after
// finishExit, finds nothing left to release.
void MainWindow::releaseResources() {
    if (trayIcon) {
        trayIcon->dispose();
        trayIcon.reset();
    }
    if (flagProvider) {
        flagProvider->Dispose();
        flagProvider.reset();
    }
    if (appIcon) {
        if (mw && mw->hwnd) {
            // The window drops its icons before DestroyIcon, so it never holds a destroyed handle.
            SendMessageW(mw->hwnd, WM_SETICON, ICON_BIG, 0);
            SendMessageW(mw->hwnd, WM_SETICON, ICON_SMALL, 0);
        }
        DestroyIcon(appIcon);
        appIcon = nullptr;
    }
}

}  // namespace ovrin::ui::win
