// The decisions of the main window's chrome that need no window: whether a
// close came from the user, what the minimise command does, and the MAC
// address text of the bottom panel.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovrin::ui {

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct ScreenPoint {
    int x = 0, y = 0;
};

// A close counts as the user's when Alt and F4 were down as the close
// arrived, or the pointer lay near the top-right corner where the title
// bar's close box is (x from right - 180 to right + 12, y from top - 8 to
// top + 96, inclusive). Without the window's rectangle or the pointer it
// does not count.
bool userInitiatedWindowClose(std::optional<ScreenRect> window, std::optional<ScreenPoint> pointer, bool altDown,
                              bool f4Down);

enum class MinimizeAction {
    Hide,               // leave the screen and the taskbar; the tray brings it back
    Raise,              // show and bring to the front instead
    MinimizeToTaskbar,  // no tray icon to come back from: an ordinary minimise
};
// A title-bar click carries the pointer position; the keyboard and the
// taskbar do not.
MinimizeAction minimizeAction(bool visible, bool minimized, bool hasPosition, bool trayPresent);

struct NetworkInterface {
    std::vector<unsigned char> hardwareAddress;
    bool up = false;
    bool loopback = false;
};
// The first interface, in the system's order, that has a hardware address,
// is up and is not a loopback interface: its address as lower-case hex
// pairs joined by ":"; empty when there is none.
std::string firstActiveMAC(const std::vector<NetworkInterface>& interfaces);
// The system's interfaces (empty when they cannot be listed).
std::vector<NetworkInterface> listNetworkInterfaces();
inline std::string FirstActiveMAC() { return firstActiveMAC(listNetworkInterfaces()); }

}  // namespace ovrin::ui
