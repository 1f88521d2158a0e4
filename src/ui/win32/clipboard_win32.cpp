// Clipboard text for the import button and the two copy buttons. Another
// program may hold the clipboard open for a moment, so opening it is
// retried briefly before it counts as a failure.
#include <chrono>
#include <thread>

#include "base/strings.h"
#include "ui/control_ids.h"
#include "ui/win32/main_window.h"

namespace ovrin::ui::win {

namespace {

Status openClipboard(HWND owner) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (OpenClipboard(owner)) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Fail(lastError("open clipboard"));
}

void showCopyFailed(MainWindow& w, const Error& err) {
    w.showMessage(translate("Error", "错误"),
                  translate("Failed to copy to clipboard.", "复制到剪贴板失败。") + "\n" + err.message(),
                  MessageIcon::Error);
}

// A second copy through a hidden line edit and a synthesised Ctrl+C,
// which remote-desktop clipboard synchronisation picks up where a direct
// write is missed. Best effort: nothing is reported. The edit is made on
// the first copy and kept: the keys arrive after this returns.
void bestEffortMacClipboardRemoteSync(MainWindow& w, const std::string& text) {
    if (!w.macCopyEdit) {
        w.macCopyEdit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_AUTOHSCROLL | ES_READONLY, 0, 0, 0, 0,
                                        w.mw->hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idMacEdit)),
                                        GetModuleHandleW(nullptr), nullptr);
    }
    HWND edit = w.macCopyEdit;
    if (!edit) return;
    SetForegroundWindow(w.mw->hwnd);
    SetWindowTextW(edit, Wide(text).c_str());
    if (!SetFocus(edit)) return;
    SendMessageW(edit, EM_SETSEL, 0, -1);
    Sleep(15);
    SendMessageW(edit, WM_COPY, 0, 0);
    Sleep(15);
    INPUT keys[4] = {};
    WORD codes[4] = {VK_CONTROL, 'C', 'C', VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(4, keys, sizeof(INPUT));
}

}  // namespace

Result<std::string> readClipboardText(HWND owner) {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
    if (auto st = openClipboard(owner); !st) return Fail(st.error());
    std::string text;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            text = Narrow(p);
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return text;
}

Status writeClipboardText(HWND owner, std::string_view text) {
    std::wstring w = Wide(text);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
    if (!mem) return Fail(lastError("allocate clipboard text"));
    auto* p = static_cast<wchar_t*>(GlobalLock(mem));
    std::copy(w.c_str(), w.c_str() + w.size() + 1, p);
    GlobalUnlock(mem);
    if (auto st = openClipboard(owner); !st) {
        GlobalFree(mem);
        return st;
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, mem)) {
        Error err = lastError("set clipboard text");
        CloseClipboard();
        GlobalFree(mem);
        return Fail(err);
    }
    CloseClipboard();
    return {};
}

void copyMacAddress(MainWindow& w) {
    std::string text = Trimmed(FirstActiveMAC());
    if (text.empty()) text = w.macText;
    if (text.empty()) {
        w.showMessage(translate("Notice", "提示"), translate("MAC address unavailable.", "未获取到 MAC 地址。"),
                      MessageIcon::Information);
        return;
    }
    if (auto st = writeClipboardText(w.mw->hwnd, text); !st) {
        showCopyFailed(w, st.error());
        return;
    }
    showMacAddress(w, text);
    bestEffortMacClipboardRemoteSync(w, text);
}

void copyUWPLoopbackCommand(MainWindow& w) {
    static const std::string command =
        "foreach ($n in (Get-AppxPackage).PackageFamilyName) { CheckNetIsolation LoopbackExempt -a -n=\"$n\" }";
    if (auto st = writeClipboardText(w.mw->hwnd, command); !st) showCopyFailed(w, st.error());
}

}  // namespace ovrin::ui::win
