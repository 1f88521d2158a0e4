/*
 * Window-chrome decisions computed from plain values, with no window handle: each function reads
 * only its arguments and returns a verdict, so none depends on another or on call order.
 */
#include "ui/window_lifecycle.h"

#include <cstdio>

namespace ovrin::ui {

bool userInitiatedWindowClose(std::optional<ScreenRect> window, std::optional<ScreenPoint> pointer, bool altDown,
                              bool f4Down) {
    // The keys are checked first, so Alt+F4 counts even when the rectangle or pointer is unknown.
    if (altDown && f4Down) return true;
    if (!window || !pointer) return false;
    return pointer->x >= window->right - 180 && pointer->x <= window->right + 12 && pointer->y >= window->top - 8 &&
           pointer->y <= window->top + 96;
}

MinimizeAction minimizeAction(bool visible, bool minimized, bool hasPosition, bool trayPresent) {
    if (!trayPresent) return MinimizeAction::MinimizeToTaskbar;
    if (visible && !minimized && hasPosition) return MinimizeAction::Hide;
    return MinimizeAction::Raise;
}

std::string firstActiveMAC(const std::vector<NetworkInterface>& interfaces) {
    for (const NetworkInterface& nic : interfaces) {
        if (nic.hardwareAddress.empty() || !nic.up || nic.loopback) continue;
        std::string out;
        for (unsigned char b : nic.hardwareAddress) {
            char pair[4];
            // Each byte becomes two lower-case hex digits, e.g. bytes 0x0a, 0xff give "0a:ff"; the
            // 4-byte buffer fits both digits and the terminator.
            std::snprintf(pair, sizeof pair, "%02x", b);
            if (!out.empty()) out += ':';
            out += pair;
        }
        return out;
    }
    return {};
}

}  // namespace ovrin::ui
