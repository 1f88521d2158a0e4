// The main window never changes size: its client area is 492 x 510 at its
// DPI, and a subclass clamps every size request to the locked outer size.
#include <windows.h>

#include <commctrl.h>

#include <mutex>

#include "ui/win32/app_icon.h"

namespace ovrin::ui::win {

namespace {

// One main window per process holds the lock.
SIZE lockedSize{0, 0};
std::mutex dpiCallbackMu;
std::function<void()> dpiCallback;

LRESULT CALLBACK ovrinSizeGuardWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    bool locked = lockedSize.cx > 0 && lockedSize.cy > 0;
    switch (msg) {
        case WM_GETMINMAXINFO:
            if (locked) {
                DefSubclassProc(hwnd, msg, wp, lp);
                auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
                mmi->ptMinTrackSize = POINT{lockedSize.cx, lockedSize.cy};
                mmi->ptMaxTrackSize = POINT{lockedSize.cx, lockedSize.cy};
                return 0;
            }
            break;
        case WM_WINDOWPOSCHANGING:
            if (locked) {
                auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
                if (!(pos->flags & SWP_NOSIZE)) {
                    pos->cx = lockedSize.cx;
                    pos->cy = lockedSize.cy;
                }
            }
            break;
        case WM_DPICHANGED: {
            LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
            std::function<void()> cb;
            {
                std::lock_guard lock(dpiCallbackMu);
                cb = dpiCallback;
            }
            if (cb) cb();
            return r;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(hwnd, &ovrinSizeGuardWndProc, 0);
            break;
        default:
            break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void setDPIChangeCallback(std::function<void()> callback) {
    std::lock_guard lock(dpiCallbackMu);
    dpiCallback = std::move(callback);
}

std::optional<SIZE> outerSizeForClient(HWND hwnd, int w, int h) {
    // The window's own DPI, not the system's: a per-monitor aware window on
    // a monitor scaled differently has a frame of that monitor's size.
    int d = dpiOf(hwnd);
    RECT rc{0, 0, scaleForDPI(w, d), scaleForDPI(h, d)};
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    if (!adjustWindowRectForDpi(rc, style, ex, d)) return std::nullopt;
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

void lockOvrinMainWindowSize(Window& window, int w, int h) {
    HWND hwnd = window.hwnd;
    if (!hwnd) return;
    // Unlock while resizing, so the guard does not hold the old size.
    lockedSize = SIZE{0, 0};
    RECT wr;
    GetWindowRect(hwnd, &wr);
    SIZE now{wr.right - wr.left, wr.bottom - wr.top};
    SIZE wanted = outerSizeForClient(hwnd, w, h).value_or(now);
    // A window made at its size is not sized again: a round trip and a
    // pair of messages under Wine.
    if (wanted.cx != now.cx || wanted.cy != now.cy) {
        SetWindowPos(hwnd, nullptr, 0, 0, wanted.cx, wanted.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    lockedSize = wanted;
    // Installing it again only updates it, keeping the procedure before it.
    SetWindowSubclass(hwnd, &ovrinSizeGuardWndProc, 0, 0);
}

}  // namespace ovrin::ui::win
