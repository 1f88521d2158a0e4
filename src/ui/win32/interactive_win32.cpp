// Hover and press tracking shared by every painted button: a subclass in
// front of each wired widget, and the list of hover targets that is
// re-checked against the pointer on every move. A widget leaves the list
// when its window is destroyed.
#include <windows.h>

#include <commctrl.h>

#include <set>

#include "ui/hover_targets.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

// Owned by the subclass and deleted when its window is destroyed; tracking records whether a
// TME_LEAVE request is outstanding.
struct InteractiveSlot {
    Widget* widget = nullptr;
    bool* pressed = nullptr;
    bool tracking = false;
};

// The window thread's hover targets.
HoverTargets& hoverTargets() {
    static HoverTargets targets;
    return targets;
}

// The windows that carry the subclass now (MinGW's comctl32 import library
// has no GetWindowSubclass); a window leaves it when it is destroyed.
std::set<HWND>& wiredWindows() {
    static std::set<HWND> windows;
    return windows;
}

void setPressed(Widget* widget, bool* pressed, bool value) {
    // A missing flag or an unchanged value causes no repaint.
    if (!pressed || *pressed == value) return;
    *pressed = value;
    widget->invalidate();
}

bool pointerInside(HWND hwnd, POINT pt) {
    RECT rc;
    // Hidden windows never count as under the pointer; the rectangle is half-open, so the right
    // and bottom edges lie outside.
    if (!hwnd || !IsWindowVisible(hwnd) || !GetWindowRect(hwnd, &rc)) return false;
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

LRESULT CALLBACK interactiveProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
    auto* slot = reinterpret_cast<InteractiveSlot*>(ref);
    switch (msg) {
        case WM_MOUSEMOVE:
            if (!slot->tracking) {
                TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
                // WM_MOUSELEAVE ends the tracking request, so it is requested again on the next
                // move after a leave.
                slot->tracking = TrackMouseEvent(&tme) != 0;
            }
            // Every target is checked against the pointer, not only this one, so a neighbour that
            // missed its own leave is also cleared.
            ovrinSyncAllLinkHovers();
            break;
        case WM_LBUTTONDOWN:
            setPressed(slot->widget, slot->pressed, true);
            break;
        case WM_LBUTTONUP:
            setPressed(slot->widget, slot->pressed, false);
            break;
        case WM_CAPTURECHANGED:
            // Losing capture mid-press ends the press without a button-up.
            setPressed(slot->widget, slot->pressed, false);
            ovrinSyncAllLinkHovers();
            break;
        case WM_MOUSELEAVE:
            slot->tracking = false;
            setPressed(slot->widget, slot->pressed, false);
            ovrinSyncAllLinkHovers();
            break;
        case WM_NCDESTROY: {
            // Both lists are cleared before the slot is deleted, so no later sync or wiring sees
            // this window.
            hoverTargets().remove(hwnd);
            wiredWindows().erase(hwnd);
            RemoveWindowSubclass(hwnd, &interactiveProc, 0);
            delete slot;
            return DefSubclassProc(hwnd, msg, wp, lp);
        }
        default:
            break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void wireOvrinInteractive(Widget* widget, bool* hover, bool* pressed) {
    if (!widget || (!hover && !pressed) || !widget->hwnd) return;
    // A second call for the same window is a no-op, so one window never has two slots.
    if (wiredWindows().contains(widget->hwnd)) return;
    auto* slot = new InteractiveSlot{widget, pressed};
    if (!SetWindowSubclass(widget->hwnd, &interactiveProc, 0, reinterpret_cast<DWORD_PTR>(slot))) {
        delete slot;
        return;
    }
    wiredWindows().insert(widget->hwnd);
    // Hover is tracked only through the shared list; the slot keeps just the pressed flag.
    if (hover) hoverTargets().add(widget->hwnd, hover, [widget] { widget->invalidate(); });
}

size_t ovrinHoverTargetCount() { return hoverTargets().size(); }

void ovrinAttachPressFeedback(PaintedWidget* widget, bool* pressed) {
    auto down = widget->onMouseDown;
    auto up = widget->onMouseUp;
    // The previous handlers are kept and run after the pressed flag is set, so a click handler
    // chained earlier sees the button already pressed.
    widget->onMouseDown = [widget, pressed, down](const MouseEvent& e) {
        if (e.left) {
            *pressed = true;
            widget->invalidate();
        }
        if (down) down(e);
    };
    widget->onMouseUp = [widget, pressed, up](const MouseEvent& e) {
        // Only a press that was recorded is cleared.
        if (e.left && *pressed) {
            *pressed = false;
            widget->invalidate();
        }
        if (up) up(e);
    };
}

void ovrinSyncAllLinkHovers() {
    POINT pt;
    // When the cursor position cannot be read, hover states stay as they are.
    if (!GetCursorPos(&pt)) return;
    hoverTargets().sync([pt](const void* handle) { return pointerInside(static_cast<HWND>(const_cast<void*>(handle)), pt); });
}

bool ovrinPointerOverWidget(const Widget* widget) {
    POINT pt;
    return widget && GetCursorPos(&pt) && pointerInside(widget->hwnd, pt);
}

int ovrinClientCursorX(const Widget* widget) {
    POINT pt{};
    // Returns 0 when there is no window or the cursor position cannot be read.
    if (!widget || !widget->hwnd || !GetCursorPos(&pt)) return 0;
    ScreenToClient(widget->hwnd, &pt);
    return pt.x;
}

}  // namespace ovrin::ui::win
