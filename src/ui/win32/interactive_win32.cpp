// Hover and press tracking shared by every painted button: one window
// procedure in front of each wired widget, and a list of hover targets that
// is re-checked against the pointer on every move, so leaving one widget for
// its neighbour updates both at once.
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

struct InteractiveSlot {
    WNDPROC orig = nullptr;
    bool* hover = nullptr;
    bool* pressed = nullptr;
    Widget* widget = nullptr;
    bool track = false;
};

std::mutex slotsMu;
std::map<HWND, InteractiveSlot> slots;
// Appended to and read on the window thread only.
std::vector<std::pair<Widget*, bool*>> hoverTargets;

void setPressed(Widget* widget, bool* pressed, bool value) {
    if (!pressed || *pressed == value) return;
    *pressed = value;
    widget->invalidate();
}

bool pointerInside(HWND hwnd, POINT pt) {
    RECT rc;
    if (!hwnd || !IsWindowVisible(hwnd) || !GetWindowRect(hwnd, &rc)) return false;
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

LRESULT CALLBACK interactiveProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    InteractiveSlot slot;
    {
        std::lock_guard lock(slotsMu);
        auto it = slots.find(hwnd);
        if (it == slots.end()) return DefWindowProcW(hwnd, msg, wp, lp);
        slot = it->second;
    }
    auto setTrack = [hwnd](bool on) {
        std::lock_guard lock(slotsMu);
        if (auto it = slots.find(hwnd); it != slots.end()) it->second.track = on;
    };
    switch (msg) {
        case WM_MOUSEMOVE:
            if (!slot.track) {
                TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
                setTrack(TrackMouseEvent(&tme) != 0);
            }
            ovrinSyncAllLinkHovers();
            break;
        case WM_LBUTTONDOWN:
            setPressed(slot.widget, slot.pressed, true);
            break;
        case WM_LBUTTONUP:
            setPressed(slot.widget, slot.pressed, false);
            break;
        case WM_CAPTURECHANGED:
            setPressed(slot.widget, slot.pressed, false);
            ovrinSyncAllLinkHovers();
            break;
        case WM_MOUSELEAVE:
            setTrack(false);
            setPressed(slot.widget, slot.pressed, false);
            ovrinSyncAllLinkHovers();
            break;
        default:
            break;
    }
    return CallWindowProcW(slot.orig, hwnd, msg, wp, lp);
}

}  // namespace

void wireOvrinInteractive(Widget* widget, bool* hover, bool* pressed) {
    if (!widget || (!hover && !pressed) || !widget->hwnd) return;
    {
        std::lock_guard lock(slotsMu);
        if (slots.count(widget->hwnd)) return;
        InteractiveSlot slot;
        slot.hover = hover;
        slot.pressed = pressed;
        slot.widget = widget;
        slot.orig = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            widget->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&interactiveProc)));
        slots[widget->hwnd] = slot;
    }
    if (hover) hoverTargets.emplace_back(widget, hover);
}

void ovrinAttachPressFeedback(PaintedWidget* widget, bool* pressed) {
    auto down = widget->onMouseDown;
    auto up = widget->onMouseUp;
    widget->onMouseDown = [widget, pressed, down](const MouseEvent& e) {
        if (e.left) {
            *pressed = true;
            widget->invalidate();
        }
        if (down) down(e);
    };
    widget->onMouseUp = [widget, pressed, up](const MouseEvent& e) {
        if (e.left && *pressed) {
            *pressed = false;
            widget->invalidate();
        }
        if (up) up(e);
    };
}

void ovrinSyncAllLinkHovers() {
    POINT pt;
    if (!GetCursorPos(&pt)) return;
    for (auto& [widget, hover] : hoverTargets) {
        bool inside = pointerInside(widget->hwnd, pt);
        if (*hover != inside) {
            *hover = inside;
            widget->invalidate();
        }
    }
}

bool ovrinPointerOverWidget(const Widget* widget) {
    POINT pt;
    return widget && GetCursorPos(&pt) && pointerInside(widget->hwnd, pt);
}

int ovrinClientCursorX(const Widget* widget) {
    POINT pt{};
    if (!widget || !widget->hwnd || !GetCursorPos(&pt)) return 0;
    ScreenToClient(widget->hwnd, &pt);
    return pt.x;
}

}  // namespace ovrin::ui::win
