// The window layer's foundation on Win32: start-up of the common controls,
// DPI, fonts, text, the queue of work for the window thread, the
// message loop with its watched handle, and message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32/wide.h"
#include "ui/geometry.h"
#include "ui/layout.h"
#include "ui/palette.h"
#include "ui/shell_view.h"

namespace ovrin::ui::win {

// Common controls (every class, 0xFF); once, before any window.
Status initToolkit();

// The window's DPI (96 when it cannot be read).
int dpiOf(HWND hwnd);
inline int px(HWND hwnd, int units) { return scaleForDPI(units, dpiOf(hwnd)); }

COLORREF colorRef(Color c);
// A brush of the colour, kept for the life of the process.
HBRUSH solidBrush(Color c);

// Fonts are made once per face, size, weight and DPI and kept.
HFONT font(const wchar_t* face, int points, bool bold, int dpi);
inline constexpr const wchar_t* faceSegoe = L"Segoe UI";
inline constexpr const wchar_t* faceYaHei = L"Microsoft YaHei";

using ovrin::win::ErrorText;
using ovrin::win::Narrow;
using ovrin::win::Wide;
// "what: <system text> (code)" for the thread's last Win32 error.
Error lastError(std::string_view what);

// The outer size for a client rectangle at `dpi` (AdjustWindowRectExForDpi
// where the system has it, the system-DPI computation on Windows 7).
bool adjustWindowRectForDpi(RECT& rc, DWORD style, DWORD exStyle, int dpi);

// Text in `r`, on one line unless `format` has DT_WORDBREAK; `format` adds
// DT_ flags (alignment, ellipsis).
void drawText(HDC dc, std::string_view text, const Rect& r, HFONT f, Color color, UINT format);
// The single-line extent, or nothing when it cannot be measured.
std::optional<Size> measureText(HDC dc, std::string_view text, HFONT f);
std::optional<Size> measureTextFor(HWND hwnd, std::string_view text, HFONT f);

// Posts f to the window thread through `target`; dropped when the window
// is gone. Safe from any thread.
void setPostTarget(HWND hwnd);
bool postToWindowThread(std::function<void()> f);
// Runs the queued work; the owning window calls it for its post message.
void runPostedWork();
inline constexpr UINT postMessageID = WM_APP + 17;

// While our message loops run (the main one and the modal windows'), runs
// `onSignal` on the window thread each time `handle` is signalled; one
// handle at a time, until unwatchHandle. The system's own modal loops
// (message boxes, the open-file dialog, menus) do not wait on it: a
// signal that comes meanwhile is served when they return.
void watchHandle(HANDLE handle, std::function<void()> onSignal);
void unwatchHandle();
// GetMessageW that also serves the watched handle: false on WM_QUIT; after
// the handle's callback, a WM_NULL for no window.
bool nextMessage(MSG& msg);

// Runs the message loop until WM_QUIT; dialog keys (Tab, Space, Enter)
// of `keyboardWindow` go through IsDialogMessage.
int runMessageLoop(HWND keyboardWindow = nullptr);

void messageBox(HWND owner, std::string_view title, std::string_view text, MessageIcon icon);

// The system's open-file dialog; the chosen path, or nothing when the user
// cancelled. `filter` is "Name|patterns" pairs joined by '|'.
std::optional<std::string> chooseOpenFile(HWND owner, std::string_view title, std::string_view filter);

}  // namespace ovrin::ui::win
