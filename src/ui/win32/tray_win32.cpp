#include "ui/win32/tray.h"

#include <shellapi.h>

#include "base/format.h"
#include "ui/win32/toolkit.h"

namespace ovrin::ui::win {

namespace {

constexpr UINT trayCallbackMessage = WM_APP + 31;
constexpr UINT trayID = 1;

}  // namespace

TrayIcon::~TrayIcon() { dispose(); }

Status TrayIcon::create(HICON icon, std::string_view tooltip) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!GetClassInfoExW(inst, L"OvrinTray", &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = inst;
        wc.lpszClassName = L"OvrinTray";
        if (!RegisterClassExW(&wc)) return Fail(Format("register tray class: win32 error %d", static_cast<int>(GetLastError())));
    }
    hwnd_ = CreateWindowExW(0, L"OvrinTray", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    if (!hwnd_) return Fail(Format("create tray window: win32 error %d", static_cast<int>(GetLastError())));
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = hwnd_;
    nid.uID = trayID;
    nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
    nid.uCallbackMessage = trayCallbackMessage;
    nid.hIcon = icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpynW(nid.szTip, wide(tooltip).c_str(), ARRAYSIZE(nid.szTip));
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        return Fail("add notification-area icon failed");
    }
    added_ = true;
    return {};
}

void TrayIcon::dispose() {
    if (added_) {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof(nid);
        nid.hWnd = hwnd_;
        nid.uID = trayID;
        Shell_NotifyIconW(NIM_DELETE, &nid);
        added_ = false;
    }
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
}

void TrayIcon::showMenu() {
    HMENU menu = CreatePopupMenu();
    for (size_t i = 0; i < menu_.size(); ++i) {
        if (menu_[i].text.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(menu, MF_STRING, i + 1, wide(menu_[i].text).c_str());
    }
    POINT pt;
    GetCursorPos(&pt);
    // The menu closes when the user clicks elsewhere only if our window is
    // in front while it is shown.
    SetForegroundWindow(hwnd_);
    UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen >= 1 && chosen <= menu_.size() && menu_[chosen - 1].action) menu_[chosen - 1].action();
}

LRESULT CALLBACK TrayIcon::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == trayCallbackMessage) {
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
