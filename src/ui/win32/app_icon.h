// The application icon and the main window's fixed size.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "ui/win32/widgets.h"

namespace ovrin::ui::win {

// The first icon that loads: the compiled-in ICO (through a temporary
// file), the executable's icon resource 1, assets\logo.ico, the compiled-in
// PNG, assets\logo.png.
Result<HICON> loadOvrinAppIcon(const std::string& appDir);

// Locks the window's client area to w x h (96-DPI units) at its DPI, and
// guards it against resizing; the DPI callback runs after a DPI change.
void lockOvrinMainWindowSize(Window& window, int w, int h);
// The outer size for a client area of w x h (96-DPI units) at the window's
// own DPI, with its current styles.
std::optional<SIZE> outerSizeForClient(HWND hwnd, int w, int h);
void setDPIChangeCallback(std::function<void()> callback);

}  // namespace ovrin::ui::win
