// The main window's life in the background: minimise hides it, the close
// box asks, the tray icon and a second start bring it back, log-off and
// other programs' closes tear the session down keeping the intent.
#include <windows.h>

#include <commctrl.h>

#include "core/app_log.h"
#include "ui/win32/dialog.h"
#include "ui/win32/main_window.h"

namespace ovrin::ui::win {

namespace {

constexpr UINT_PTR chromeSubclassID = 1;

bool trayPresent(const MainWindow& w) { return w.trayIcon && w.trayIcon->present(); }

void hideMainWindow(MainWindow& w) {
    // Without a tray icon to come back from, the taskbar keeps it reachable.
    if (!trayPresent(w)) {
        ShowWindow(w.mw->hwnd, SW_MINIMIZE);
        return;
    }
    ShowWindow(w.mw->hwnd, SW_HIDE);
}

void raiseMainWindow(MainWindow& w) {
    if (!IsWindowVisible(w.mw->hwnd)) ShowWindow(w.mw->hwnd, SW_SHOW);
    restoreAndForeground(w.mw->hwnd);
}

// Minimise hides (or raises), and the end of the user's session tears the
// proxy session down: log-off sends no close message.
LRESULT CALLBACK chromeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
    auto& w = *reinterpret_cast<MainWindow*>(ref);
    switch (msg) {
        case WM_SYSCOMMAND:
            if ((wp & 0xFFF0) == SC_MINIMIZE) {
                switch (minimizeAction(IsWindowVisible(hwnd), IsIconic(hwnd), lp != 0, trayPresent(w))) {
                    case MinimizeAction::Hide:
                        hideMainWindow(w);
                        return 0;
                    case MinimizeAction::Raise:
                        raiseMainWindow(w);
                        return 0;
                    case MinimizeAction::MinimizeToTaskbar:
                        break;
                }
            }
            break;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wp) w.ctl->exitForExternalClose();
            return 0;
        case WM_NCDESTROY:
            RemoveWindowSubclass(hwnd, &chromeProc, chromeSubclassID);
            break;
        default:
            break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

// The user closed the window: Alt+F4 as the close arrived (the key state
// at message time, not now), or the pointer at the close box when the
// message that led here was taken from the queue.
bool userInitiatedWindowCloseNow(HWND hwnd) {
    if (!hwnd) return false;
    bool alt = GetKeyState(VK_MENU) < 0, f4 = GetKeyState(VK_F4) < 0;
    std::optional<ScreenRect> rect;
    RECT wr;
    if (GetWindowRect(hwnd, &wr)) rect = ScreenRect{wr.left, wr.top, wr.right, wr.bottom};
    DWORD pos = GetMessagePos();
    std::optional<ScreenPoint> pointer = ScreenPoint{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    return userInitiatedWindowClose(rect, pointer, alt, f4);
}

}  // namespace

void applyOvrinWindowChrome(MainWindow& w) {
    HWND hwnd = w.mw->hwnd;
    // The frame is recomputed only when there is a box to take away (the
    // main window is made without one).
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    if (style & WS_MAXIMIZEBOX) {
        SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_MAXIMIZEBOX));
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    SetWindowSubclass(hwnd, &chromeProc, chromeSubclassID, reinterpret_cast<DWORD_PTR>(&w));
}

void restoreAndForeground(HWND hwnd) {
    if (!hwnd) return;
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    // No AttachThreadInput: joining a hung foreground thread's input would
    // hang this thread too. A second start allows every process to take
    // the foreground before it signals, so SetForegroundWindow works.
    BringWindowToTop(hwnd);
    SetForegroundWindow(hwnd);
    SetActiveWindow(hwnd);
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

Status setupTray(MainWindow& w) {
    if (!w.mw || !w.mw->hwnd) return Fail("no main window");
    auto tray = std::make_unique<TrayIcon>();
    tray->setMenu({
        {translate("Show / Hide", "显示 / 隐藏"), [&w] { toggleMainWindowVisible(w); }},
        {"", nullptr},
        {translate("Quit", "退出"), [&w] { w.ctl->quitApp(); }},
    });
    tray->onLeftClick = [&w] { toggleMainWindowVisible(w); };
    if (auto st = tray->create(w.appIcon, "OvrinWin7"); !st) return st;
    w.trayIcon = std::move(tray);
    return {};
}

void toggleMainWindowVisible(MainWindow& w) {
    HWND hwnd = w.mw->hwnd;
    if (IsWindowVisible(hwnd) && !IsIconic(hwnd)) {
        hideMainWindow(w);
        return;
    }
    ShowWindow(hwnd, SW_SHOW);
    SetFocus(hwnd);
    restoreAndForeground(hwnd);
}

void wireLifecycle(MainWindow& w) {
    w.mw->onClosing = [&w](bool& cancel) {
        if (w.ctl->state().exiting) return;
        if (!userInitiatedWindowCloseNow(w.mw->hwnd)) {
            // From outside: the session ends before the window does.
            w.ctl->exitForExternalClose();
            w.releaseResources();
            return;
        }
        cancel = true;
        auto choice = promptChoice(
            w, translate("Close Ovrin", "关闭 Ovrin"),
            translate("Hide to the system tray, or quit and clear the system proxy?", "隐藏到系统托盘，还是退出并清理系统代理？"),
            {translate("Hide to Tray", "隐藏到托盘"), translate("Quit", "退出"), translate("Cancel", "取消")}, {420, 160});
        if (!choice) {
            core::AppLogf("walkui close choice: %v", choice.error());
            return;
        }
        if (*choice == 1) hideMainWindow(w);
        if (*choice == 2) w.ctl->quitApp();
    };
}

void onSecondInstanceWake(MainWindow& w) {
    w.ex->post([&w] {
        if (w.mw && w.mw->hwnd && !w.ctl->state().exiting) raiseMainWindow(w);
    });
}

}  // namespace ovrin::ui::win
