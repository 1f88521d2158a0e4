/*
 * Shows the notification-area icon through a hidden top-level window of class OvrinTray, whose
 * procedure finds its TrayIcon through GWLP_USERDATA. create registers the class once, makes the
 * window, stores the object pointer and then adds the icon. The shell reports mouse events on the
 * icon as trayCallbackMessage, with the event in the low word of lp, and proc turns them into
 * onLeftClick or the context menu. The TaskbarCreated message adds the icon again. dispose removes
 * the icon before destroying the window.
 */
#include "ui/win32/tray.h"

#include <shellapi.h>

#include "ui/win32/toolkit.h"

namespace ovrin::ui::win {

namespace {

// add sets this as uCallbackMessage, and proc matches it to pick out events on the icon.
constexpr UINT trayCallbackMessage = WM_APP + 31;
// The shell identifies the icon by window and id together, so add and dispose must pass the same
// pair, which iconData gives both.
constexpr UINT trayID = 1;

// Fills only the identifying fields; each caller adds its own flags and data.
NOTIFYICONDATAW iconData(HWND hwnd) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = hwnd;
    nid.uID = trayID;
    return nid;
}

}  // namespace

UINT TrayIcon::taskbarCreatedMessage() {
    // A function-local static, so the message is registered once per process, on the first call.
    static UINT id = RegisterWindowMessageW(L"TaskbarCreated");
    return id;
}

TrayIcon::~TrayIcon() { dispose(); }

Status TrayIcon::create(HICON icon, std::string_view tooltip) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The class is registered only by the first create; later icons reuse that registration.
    if (!GetClassInfoExW(inst, L"OvrinTray", &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = inst;
        wc.lpszClassName = L"OvrinTray";
        if (!RegisterClassExW(&wc)) return Fail(lastError("register tray class"));
    }
    // Top-level (never shown), not message-only: only top-level windows
    // hear the TaskbarCreated broadcast.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, L"OvrinTray", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
    if (!hwnd_) return Fail(lastError("create tray window"));
    // proc reads this pointer, so messages sent while the window is being created see null and go
    // to DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A null icon falls back to the stock application icon.
    icon_ = icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
    tooltip_ = Wide(tooltip);
    (void)taskbarCreatedMessage();
    // On failure the window is destroyed, so a failed create leaves no window and added_ stays
    // false.
    if (!add()) {
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        return Fail("add notification-area icon failed");
    }
    return {};
}

bool TrayIcon::add() {
    NOTIFYICONDATAW nid = iconData(hwnd_);
    nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
    nid.uCallbackMessage = trayCallbackMessage;
    nid.hIcon = icon_;
    // Truncated to the szTip buffer, always terminated, so a long tooltip is cut rather than
    // overflowing.
    lstrcpynW(nid.szTip, tooltip_.c_str(), ARRAYSIZE(nid.szTip));
    // Recorded so that dispose deletes only an icon that was added, and present() reports it.
    added_ = Shell_NotifyIconW(NIM_ADD, &nid) != 0;
    return added_;
}

// A second call does nothing, because each step resets its own flag or handle.
void TrayIcon::dispose() {
    if (added_) {
        NOTIFYICONDATAW nid = iconData(hwnd_);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        added_ = false;
    }
    if (hwnd_) {
        // Cleared before DestroyWindow so that messages sent during destruction go to
        // DefWindowProcW, not to this object.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
}

void TrayIcon::showMenu() {
    HMENU menu = CreatePopupMenu();
    for (size_t i = 0; i < menu_.size(); ++i) {
        // Command ids are the index plus one, leaving 0 for "nothing chosen"; for example, the
        // third item gets id 3.
        if (menu_[i].text.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(menu, MF_STRING, i + 1, Wide(menu_[i].text).c_str());
    }
    POINT pt;
    GetCursorPos(&pt);
    // The menu closes when the user clicks elsewhere only if our window is
    // in front while it is shown.
    SetForegroundWindow(hwnd_);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND, and
    // TPM_NONOTIFY stops menu notifications to hwnd_.
    UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, hwnd_, nullptr);
    // Pairs with SetForegroundWindow above: a message to the window after the menu closes lets the
    // next menu open and close normally.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    // Runs after the menu is destroyed; the range check drops 0 (no choice) and items without an
    // action.
    if (chosen >= 1 && chosen <= menu_.size() && menu_[chosen - 1].action) menu_[chosen - 1].action();
}

LRESULT CALLBACK TrayIcon::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // self is null before create stores it and after dispose clears it; such messages fall through
    // to DefWindowProcW.
    if (self && msg == taskbarCreatedMessage()) {
        // Explorer restarted: its new notification area knows no icons.
        self->add();
        return 0;
    }
    if (self && msg == trayCallbackMessage) {
        // The low word of lp holds the mouse or menu message for the icon; every other event is
        // consumed with 0.
        switch (LOWORD(lp)) {
            case WM_LBUTTONDOWN:
                if (self->onLeftClick) self->onLeftClick();
                return 0;
            case WM_RBUTTONUP:
            case WM_CONTEXTMENU:
                self->showMenu();
                return 0;
            default:
                return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace ovrin::ui::win
