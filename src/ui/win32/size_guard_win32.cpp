// The main window never changes size: its client area is 492 x 510 at its
// DPI, and a subclass clamps every size request to the locked outer size.
#include <mutex>

#include "ui/win32/app_icon.h"

namespace ovrin::ui::win {

namespace {

// One main window per process holds the lock; its procedure before the
// guard is kept as a window property so that it stays with its window.
SIZE lockedSize{0, 0};
constexpr const wchar_t* previousProcProp = L"OvrinSizeGuardPrevious";
std::mutex dpiCallbackMu;
std::function<void()> dpiCallback;

LRESULT CALLBACK ovrinSizeGuardWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto previousProc = reinterpret_cast<WNDPROC>(GetPropW(hwnd, previousProcProp));
    auto previous = [&] {
        return previousProc ? CallWindowProcW(previousProc, hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
    };
    bool locked = lockedSize.cx > 0 && lockedSize.cy > 0;
    switch (msg) {
        case WM_GETMINMAXINFO:
            if (locked) {
                previous();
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
            LRESULT r = previous();
            std::function<void()> cb;
            {
                std::lock_guard lock(dpiCallbackMu);
                cb = dpiCallback;
            }
            if (cb) cb();
            return r;
        }
        case WM_NCDESTROY: {
            LRESULT r = previous();
            RemovePropW(hwnd, previousProcProp);
            return r;
        }
        default:
            break;
    }
    return previous();
}

}  // namespace

void setDPIChangeCallback(std::function<void()> callback) {
    std::lock_guard lock(dpiCallbackMu);
    dpiCallback = std::move(callback);
}

void lockOvrinMainWindowSize(Window& window, int w, int h) {
    HWND hwnd = window.hwnd;
    if (!hwnd) return;
    int d = dpiOf(hwnd);
    RECT rc{0, 0, scaleForDPI(w, d), scaleForDPI(h, d)};
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    // Unlock while resizing, so the guard does not hold the old size.
    lockedSize = SIZE{0, 0};
    if (AdjustWindowRectEx(&rc, style, FALSE, ex)) {
        SIZE outer{rc.right - rc.left, rc.bottom - rc.top};
        SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        lockedSize = outer;
    } else {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        lockedSize = SIZE{wr.right - wr.left, wr.bottom - wr.top};
    }
    SetWindowPos(hwnd, nullptr, 0, 0, lockedSize.cx, lockedSize.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!GetPropW(hwnd, previousProcProp)) {
        auto previousProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ovrinSizeGuardWndProc)));
        SetPropW(hwnd, previousProcProp, reinterpret_cast<HANDLE>(previousProc));
    }
}

}  // namespace ovrin::ui::win
