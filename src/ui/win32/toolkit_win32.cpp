#include "ui/win32/toolkit.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "base/format.h"

namespace ovrin::ui::win {

namespace {

std::mutex postMu;
HWND postTarget = nullptr;
std::deque<std::function<void()>> postQueue;

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

GetDpiForWindowFn getDpiForWindow() {
    // Windows 10 1607 and later; loaded at run time for Windows 7.
    static GetDpiForWindowFn fn = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return fn;
}

}  // namespace

Status initToolkit() {
    static Status result = [] () -> Status {
        INITCOMMONCONTROLSEX icc{sizeof(icc), 0xFF};
        if (!InitCommonControlsEx(&icc)) return Fail("init common controls failed");
        return {};
    }();
    return result;
}

int dpiOf(HWND hwnd) {
    if (hwnd) {
        if (auto fn = getDpiForWindow()) {
            if (UINT d = fn(hwnd); d > 0) return static_cast<int>(d);
        }
    }
    HDC dc = GetDC(nullptr);
    int d = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return d > 0 ? d : 96;
}

COLORREF colorRef(Color c) { return RGB(c.r, c.g, c.b); }

HBRUSH solidBrush(Color c) {
    static std::mutex mu;
    static std::map<COLORREF, HBRUSH> brushes;
    std::lock_guard lock(mu);
    HBRUSH& b = brushes[colorRef(c)];
    if (!b) b = CreateSolidBrush(colorRef(c));
    return b;
}

HFONT font(const wchar_t* face, int points, bool bold, int dpi) {
    static std::mutex mu;
    static std::map<std::tuple<std::wstring, int, bool, int>, HFONT> fonts;
    std::lock_guard lock(mu);
    HFONT& f = fonts[{face, points, bold, dpi}];
    if (!f) {
        LOGFONTW lf{};
        lf.lfHeight = -MulDiv(points, dpi, 72);
        lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = CLEARTYPE_QUALITY;
        lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
        f = CreateFontIndirectW(&lf);
    }
    return f;
}

Error lastError(std::string_view what) { return Errorf("%s: %s", what, ErrorText(GetLastError())); }

bool adjustWindowRectForDpi(RECT& rc, DWORD style, DWORD exStyle, int dpi) {
    using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    // Windows 10 1607 and later; loaded at run time for Windows 7.
    static Fn fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (fn) return fn(&rc, style, FALSE, exStyle, static_cast<UINT>(dpi)) != 0;
    return AdjustWindowRectEx(&rc, style, FALSE, exStyle) != 0;
}

void drawText(HDC dc, std::string_view text, const Rect& r, HFONT f, Color color, UINT format) {
    if (text.empty() || r.w <= 0 || r.h <= 0) return;
    std::wstring w = Wide(text);
    RECT rc{r.x, r.y, r.right(), r.bottom()};
    HGDIOBJ old = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colorRef(color));
    UINT lines = (format & DT_WORDBREAK) ? 0 : DT_SINGLELINE;
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &rc, format | lines | DT_NOPREFIX);
    SelectObject(dc, old);
}

namespace {

// Text extents by font and text. A layout pass asks for the same few texts
// dozens of times (each box measures its children again) and every answer
// cost a device context and a trip to the font engine: about 0.3 ms each
// under Wine, 6 to 20 ms a pass. Fonts come from `font`, which never frees
// one, so a handle always names the same font; nothing here changes a DC's
// mapping, so the extent does not depend on the DC.
class TextExtents {
public:
    std::optional<Size> find(HFONT f, std::string_view text) {
        std::lock_guard lock(mu_);
        auto it = sizes_.find(Key{reinterpret_cast<uintptr_t>(f), std::string(text)});
        if (it == sizes_.end()) return std::nullopt;
        return it->second;
    }
    void store(HFONT f, std::string_view text, Size size) {
        std::lock_guard lock(mu_);
        // Texts come and go with the state (statuses, counts, figures):
        // starting over now and then keeps the map small.
        if (sizes_.size() >= kMaxEntries) sizes_.clear();
        sizes_.emplace(Key{reinterpret_cast<uintptr_t>(f), std::string(text)}, size);
    }

private:
    static constexpr size_t kMaxEntries = 512;
    using Key = std::pair<uintptr_t, std::string>;
    std::mutex mu_;
    std::map<Key, Size> sizes_;
};

TextExtents& textExtents() {
    static auto* extents = new TextExtents;  // read by painting until the process ends
    return *extents;
}

std::optional<Size> measureUncached(HDC dc, std::string_view text, HFONT f) {
    std::wstring w = Wide(text);
    HGDIOBJ old = SelectObject(dc, f);
    SIZE sz{};
    BOOL ok = GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &sz);
    SelectObject(dc, old);
    if (!ok) return std::nullopt;
    Size size{sz.cx, sz.cy};
    textExtents().store(f, text, size);
    return size;
}

}  // namespace

std::optional<Size> measureText(HDC dc, std::string_view text, HFONT f) {
    if (auto known = textExtents().find(f, text)) return known;
    return measureUncached(dc, text, f);
}

std::optional<Size> measureTextFor(HWND hwnd, std::string_view text, HFONT f) {
    if (auto known = textExtents().find(f, text)) return known;
    HDC dc = GetDC(hwnd);
    if (!dc) return std::nullopt;
    auto s = measureUncached(dc, text, f);
    ReleaseDC(hwnd, dc);
    return s;
}

void setPostTarget(HWND hwnd) {
    std::lock_guard lock(postMu);
    postTarget = hwnd;
    if (!hwnd) postQueue.clear();
}

bool postToWindowThread(std::function<void()> f) {
    if (!f) return false;
    std::lock_guard lock(postMu);
    if (!postTarget) return false;
    postQueue.push_back(std::move(f));
    return PostMessageW(postTarget, postMessageID, 0, 0) != 0;
}

void runPostedWork() {
    for (;;) {
        std::function<void()> f;
        {
            std::lock_guard lock(postMu);
            if (postQueue.empty()) return;
            f = std::move(postQueue.front());
            postQueue.pop_front();
        }
        f();
    }
}

namespace {

// Touched by the window thread only.
struct WatchedHandle {
    HANDLE handle = nullptr;
    std::function<void()> onSignal;
} watched;

}  // namespace

void watchHandle(HANDLE handle, std::function<void()> onSignal) { watched = {handle, std::move(onSignal)}; }

void unwatchHandle() { watched = {}; }

bool nextMessage(MSG& msg) {
    for (;;) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return msg.message != WM_QUIT;
        if (!watched.handle) return GetMessageW(&msg, nullptr, 0, 0) > 0;
        DWORD r = MsgWaitForMultipleObjectsEx(1, &watched.handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0) {
            auto onSignal = watched.onSignal;  // it may unwatch
            onSignal();
            // Back to the caller with a message that does nothing, so its
            // loop sees what the callback changed (a dialog it ended).
            msg = MSG{};
            return true;
        }
        if (r == WAIT_FAILED) unwatchHandle();  // a handle that cannot be waited on would spin the loop
    }
}

int runMessageLoop(HWND keyboardWindow) {
    MSG msg;
    while (nextMessage(msg)) {
        if (keyboardWindow && IsWindow(keyboardWindow) && IsDialogMessageW(keyboardWindow, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void messageBox(HWND owner, std::string_view title, std::string_view text, MessageIcon icon) {
    UINT flags = MB_OK;
    switch (icon) {
        case MessageIcon::Information: flags |= MB_ICONINFORMATION; break;
        case MessageIcon::Warning: flags |= MB_ICONWARNING; break;
        case MessageIcon::Error: flags |= MB_ICONERROR; break;
    }
    MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(), flags);
}

std::optional<std::string> chooseOpenFile(HWND owner, std::string_view title, std::string_view filter) {
    std::wstring pairs = Wide(filter);
    std::replace(pairs.begin(), pairs.end(), L'|', L'\0');
    pairs.push_back(L'\0');
    std::wstring wtitle = Wide(title);
    std::wstring path(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = pairs.c_str();
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    ofn.lpstrTitle = wtitle.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    path.resize(wcslen(path.c_str()));
    return Narrow(path);
}

}  // namespace ovrin::ui::win
