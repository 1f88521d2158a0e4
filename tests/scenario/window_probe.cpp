// A small Windows program that the scenario scripts and the journeys run
// next to OvrinWin7.exe under Wine. It starts the client, answers what a
// user would see (controls by their window text, the window's state, open
// dialogs, the system proxy values) and does what xdotool cannot: put text
// on the clipboard, drive the tray icon's callback message, and wait for a
// registry value with a time stamp. Clicks and keys are xdotool's job: the
// probe only says where a control is.
//
//   window_probe [--class C] COMMAND ...     C: the main window's class (OvrinMainWindow)
//   window_probe launch <exe> <ProgramData> [args]  start, wait for the painted window, report, leave running
//   window_probe run <exe> <ProgramData> <ms> start, wait for the exit, print exit=N
//   window_probe wait-painted <ms>            wait for a visible, painted, answering main window, report it
//   window_probe check                        report the running window
//   window_probe ready                        make sure the prefix's desktop is up
//   window_probe hold                         keep the desktop up until ended (Wine closes it about a
//                                             second after its last program, and a program starting
//                                             in that second gets no windows)
//   window_probe resume                       send the client's resume window the power broadcasts of a resume
//   window_probe close                        close it and wait for the exit
//   window_probe find <class|*> <a|b|...>     the first visible control of the client with one of these window texts:
//                                             rect=x,y,w,h (screen) center=x,y, checked= for buttons
//   window_probe controls                     every control of the client: class, id, visible, rect, text
//   window_probe state                        visible, foreground, rows, checked and top row, dialogs
//   window_probe row <i>                      the node table's row i: rect=... center=...
//   window_probe cells <i>                    the texts the table gives for row i's columns, one per line
//   window_probe clip <text>                  put the text on the clipboard
//   window_probe clip-text                    the clipboard's text: clip=...
//   window_probe tray <lbuttondown|rbuttonup> post the tray icon's callback message
//   window_probe menu-open                    wait for a popup menu to be open: rect=... center=...
//   window_probe proxy                        the Internet Settings proxy values
//   window_probe proxy-reset                  remove them (a clean slate between journeys)
//   window_probe wait-proxy <0|1> <ms>        "waiting", then wait for ProxyEnable to read so; at_ms=<unix ms>
//   window_probe click <control id>           post a left click to a control of the main window
//   window_probe text <control id>            print a control's label: text=...
//   window_probe alt-f4                       type Alt+F4 into the main window (real key input)
//   window_probe dialog <title>               wait for the client's window of that title: window=..., client=...,
//                                             label=... lines
//   window_probe press <title> <label>        post a click to the control of that label in that window
//   window_probe visible <0|1>                wait until the main window is (not) visible
//   window_probe wait-exit <pid>              wait for the process to end: exit=N
//   window_probe winpid <exe name>            the Windows process id of a running program
//
// Copied into the prefix's system32 as netstat.exe or tasklist.exe it stands
// in for Wine's own, which list no listeners and print nothing for a filter:
// it prints C:\port-tools\<netstat|tasklist>.txt when the journey wrote one,
// else nothing, as Wine's do.
#include <windows.h>
#include <tlhelp32.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// ---- Output ----

void out(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

std::wstring num(long long v) { return std::to_wstring(v); }

std::wstring windowText(HWND hwnd) {
    wchar_t buf[512] = {};
    // WM_GETTEXT is marshalled across processes; GetWindowTextW would not
    // ask another process's window for its text.
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 3000, &len)) {
        return L"";
    }
    // One line per control in the listings.
    std::wstring text(buf);
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n') c = L' ';
    }
    return text;
}

std::wstring className(HWND hwnd) {
    wchar_t cls[128] = {};
    GetClassNameW(hwnd, cls, 128);
    return cls;
}

std::wstring rectText(const RECT& r) {
    return L"rect=" + num(r.left) + L"," + num(r.top) + L"," + num(r.right - r.left) + L"," + num(r.bottom - r.top) +
           L"\ncenter=" + num((r.left + r.right) / 2) + L"," + num((r.top + r.bottom) / 2) + L"\n";
}

long long unixMillis() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    return static_cast<long long>((t.QuadPart - 116444736000000000ULL) / 10000);
}

// ---- The client's windows ----

// The window class the probe treats as the main window; --class changes it
// (the figures compare against a bare window of another class).
std::wstring gMainClass = L"OvrinMainWindow";

HWND findMainWindow() { return FindWindowW(gMainClass.c_str(), nullptr); }

// The main window of one process: a window an earlier run left behind is
// not the one a start is timed by.
HWND mainWindowOf(DWORD pid) {
    for (HWND h = FindWindowExW(nullptr, nullptr, gMainClass.c_str(), nullptr); h;
         h = FindWindowExW(nullptr, h, gMainClass.c_str(), nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner == pid) return h;
    }
    return nullptr;
}

DWORD clientPid() {
    HWND main = findMainWindow();
    DWORD pid = 0;
    if (main) GetWindowThreadProcessId(main, &pid);
    return pid;
}

bool responsive(HWND hwnd) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

// Top-level windows of the client, the main window first.
std::vector<HWND> clientTopLevels() {
    struct Walk {
        DWORD pid;
        std::vector<HWND> found;
    } walk{clientPid(), {}};
    if (!walk.pid) return {};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(lp);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            if (pid == w->pid) w->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    HWND main = findMainWindow();
    std::vector<HWND> ordered{main};
    for (HWND h : walk.found) {
        if (h != main) ordered.push_back(h);
    }
    return ordered;
}

std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM lp) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Dialogs and message boxes: visible top-level windows of the client other
// than the main window, its tooltips and menus.
bool isDialog(HWND hwnd) {
    if (hwnd == findMainWindow() || !IsWindowVisible(hwnd)) return false;
    std::wstring cls = className(hwnd);
    return cls != L"tooltips_class32" && cls != L"#32768" && cls != L"OvrinTray";
}

// Every window of the client that a user could click, dialogs before the
// main window's controls so a dialog's button wins over one behind it.
std::vector<HWND> clickableWindows() {
    std::vector<HWND> tops = clientTopLevels(), all;
    for (size_t i = tops.size(); i-- > 0;) {
        all.push_back(tops[i]);
        for (HWND c : childrenOf(tops[i])) all.push_back(c);
    }
    return all;
}

HWND findList(HWND main) {
    for (HWND c : childrenOf(main)) {
        if (className(c) == L"SysListView32") return c;
    }
    return nullptr;
}

// ---- Commands ----

int report(HWND hwnd) {
    if (!responsive(hwnd)) {
        std::printf("not responsive\n");
        return 1;
    }
    RECT client{}, outer{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &outer);
    HWND list = findList(hwnd);
    long rows = list ? static_cast<long>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : -1;
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    std::printf("responsive\nclient=%ldx%ld\norigin=%ld,%ld\nwindow=%ld,%ld,%ldx%ld\nrows=%ld\n",
                client.right - client.left, client.bottom - client.top, origin.x, origin.y, outer.left, outer.top,
                outer.right - outer.left, outer.bottom - outer.top, rows);
    out(L"title=" + windowText(hwnd) + L"\n");
    return 0;
}

// Visible, answering messages, and nothing left to paint.
bool painted(HWND hwnd) {
    if (!IsWindowVisible(hwnd) || !responsive(hwnd)) return false;
    if (GetUpdateRect(hwnd, nullptr, FALSE)) return false;
    for (HWND c : childrenOf(hwnd)) {
        if (IsWindowVisible(c) && GetUpdateRect(c, nullptr, FALSE)) return false;
    }
    return true;
}

// Starts the client with its own ProgramData. The client gets no console
// handles of ours, so whoever reads our output sees its end when we exit,
// not when the client does.
bool startClient(const wchar_t* exe, const wchar_t* programData, PROCESS_INFORMATION& pi,
                 const std::wstring& args = L"") {
    SetEnvironmentVariableW(L"ProgramData", programData);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\"" + (args.empty() ? L"" : L" " + args);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    bool ok = CreateProcessW(exe, cmd.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    CloseHandle(nul);
    if (!ok) {
        std::printf("cannot start: %lu\n", GetLastError());
        return false;
    }
    CloseHandle(pi.hThread);
    return true;
}

int launch(const wchar_t* exe, const wchar_t* programData, const std::wstring& args) {
    PROCESS_INFORMATION pi{};
    auto start = std::chrono::steady_clock::now();
    if (!startClient(exe, programData, pi, args)) return 1;
    for (;;) {
        HWND hwnd = mainWindowOf(pi.dwProcessId);
        if (hwnd && painted(hwnd)) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::printf("startup_ms=%lld\npid=%lu\n", static_cast<long long>(ms.count()), pi.dwProcessId);
            CloseHandle(pi.hProcess);
            return report(hwnd);
        }
        // Looked at every 10 ms: the start-up figure is read from this.
        if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            std::printf("exited early: %lu\n", code);
            return 1;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
            std::printf("no window after 60s\n");
            TerminateProcess(pi.hProcess, 1);
            return 1;
        }
    }
}

int waitPainted(DWORD ms) {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
        HWND hwnd = findMainWindow();
        if (hwnd && painted(hwnd)) return report(hwnd);
        Sleep(50);
    }
    std::printf("no painted window after %lums\n", ms);
    return 1;
}

// A fresh prefix starts its desktop (explorer.exe) with the first window; a
// program that creates its window before the desktop is up fails with error
// 1400. This creates and destroys one window so the desktop exists.
int ready() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe || !GetDesktopWindow()) {
        std::printf("no desktop: %lu\n", GetLastError());
        return 1;
    }
    DestroyWindow(probe);
    std::printf("desktop ready\n");
    return 0;
}

int hold() {
    HWND keeper = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!keeper) return 1;
    std::printf("holding the desktop\n");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

// The power events of a resume, sent to the client's hidden resume window
// (a development build started with OVRIN_RESUME_WINDOW=1 listens there).
int resume() {
    HWND window = FindWindowW(L"OvrinWin7ResumeWatch", nullptr);
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, SMTO_ABORTIFHUNG, 5000, &result);
    SendMessageTimeoutW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, SMTO_ABORTIFHUNG, 5000, &result);
    std::printf("sent\n");
    return 0;
}

int runToExit(const wchar_t* exe, const wchar_t* programData, DWORD ms) {
    PROCESS_INFORMATION pi{};
    if (!startClient(exe, programData, pi)) return 1;
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) {
        std::printf("still running after %lums\n", ms);
        CloseHandle(pi.hProcess);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    std::printf("exit=%lu\n", code);
    return 0;
}

int closeWindow() {
    HWND hwnd = findMainWindow();
    if (!hwnd) {
        std::printf("no window\n");
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    if (!process) return 0;
    DWORD wait = WaitForSingleObject(process, 15000);
    if (wait != WAIT_OBJECT_0) {
        std::printf("did not exit; terminating\n");
        TerminateProcess(process, 1);
        CloseHandle(process);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    std::printf("exit=%lu\n", code);
    return code == 0 ? 0 : 1;
}

// "a|b": any of the names, for a control whose label changes with its state.
bool matchesAny(const std::wstring& text, const std::wstring& names) {
    size_t start = 0;
    for (;;) {
        size_t bar = names.find(L'|', start);
        if (names.compare(start, bar == std::wstring::npos ? std::wstring::npos : bar - start, text) == 0) return true;
        if (bar == std::wstring::npos) return false;
        start = bar + 1;
    }
}

int find(const std::wstring& cls, const std::wstring& names) {
    for (HWND h : clickableWindows()) {
        // A window under a modal dialog is disabled: its controls take no click.
        if (!IsWindowVisible(h) || !IsWindowEnabled(GetAncestor(h, GA_ROOT))) continue;
        if (cls != L"*" && className(h) != cls) continue;
        std::wstring text = windowText(h);
        if (!matchesAny(text, names)) continue;
        RECT r;
        GetWindowRect(h, &r);
        std::wstring cls = className(h);
        std::wstring extra;
        if (cls == L"Button") {
            DWORD_PTR state = 0;
            SendMessageTimeoutW(h, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 3000, &state);
            extra = L"checked=" + num(state == BST_CHECKED ? 1 : 0) + L"\n";
        }
        out(rectText(r) + L"class=" + cls + L"\nid=" + num(GetDlgCtrlID(h)) + L"\ntext=" + text + L"\n" + extra);
        return 0;
    }
    out(L"not found: " + cls + L" \"" + names + L"\"\n");
    return 1;
}

int controls() {
    for (HWND h : clickableWindows()) {
        RECT r;
        GetWindowRect(h, &r);
        out(className(h) + L"\tid=" + num(GetDlgCtrlID(h)) + L"\tvisible=" + num(IsWindowVisible(h) ? 1 : 0) +
            L"\t" + num(r.left) + L"," + num(r.top) + L"," + num(r.right - r.left) + L"," + num(r.bottom - r.top) +
            L"\t" + windowText(h) + L"\n");
    }
    return 0;
}

// A buffer in the client's memory, for the list-view messages that take a
// pointer (Wine, like Windows, does not marshal them across processes).
class RemoteBuffer {
public:
    RemoteBuffer(HWND owner, size_t size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(owner, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBuffer() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ok() const { return address_ != nullptr; }
    void* address() const { return address_; }
    bool write(const void* data, size_t n, size_t offset = 0) {
        return WriteProcessMemory(process_, static_cast<char*>(address_) + offset, data, n, nullptr);
    }
    bool read(void* data, size_t n, size_t offset = 0) const {
        return ReadProcessMemory(process_, static_cast<char*>(address_) + offset, data, n, nullptr);
    }

private:
    HANDLE process_ = nullptr;
    void* address_ = nullptr;
    size_t size_;
};

HWND mainList() {
    HWND main = findMainWindow();
    return main ? findList(main) : nullptr;
}

int row(int index) {
    HWND list = mainList();
    RemoteBuffer buf(list, sizeof(RECT));
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    if (!list || !buf.ok() || !buf.write(&r, sizeof(r)) ||
        !SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf.address())) ||
        !buf.read(&r, sizeof(r))) {
        std::printf("no row %d\n", index);
        return 1;
    }
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
    out(rectText(r));
    return 0;
}

int cells(int index) {
    HWND list = mainList();
    HWND header = list ? reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)) : nullptr;
    int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    constexpr size_t textChars = 256;
    RemoteBuffer buf(list, sizeof(LVITEMW) + textChars * sizeof(wchar_t));
    if (!list || !buf.ok()) {
        std::printf("no table\n");
        return 1;
    }
    for (int col = 0; col < columns; ++col) {
        LVITEMW item{};
        item.iSubItem = col;
        item.cchTextMax = textChars;
        item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(buf.address()) + sizeof(LVITEMW));
        wchar_t text[textChars] = {};
        buf.write(&item, sizeof(item));
        buf.write(text, sizeof(text), sizeof(LVITEMW));
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf.address()));
        buf.read(text, sizeof(text) - sizeof(wchar_t), sizeof(LVITEMW));
        out(L"cell" + num(col) + L"=" + text + L"\n");
    }
    return 0;
}

int state() {
    HWND main = findMainWindow();
    if (!main) {
        std::printf("window=none\n");
        return 1;
    }
    HWND fg = GetForegroundWindow();
    HWND list = findList(main);
    std::printf("window=%s\nresponsive=%d\nvisible=%d\nforeground=%d\npid=%lu\n", "present", responsive(main) ? 1 : 0,
                IsWindowVisible(main) ? 1 : 0, fg == main ? 1 : 0, clientPid());
    if (list) {
        std::printf("rows=%ld\nchecked=%ld\ntop=%ld\n", static_cast<long>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)),
                    static_cast<long>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)),
                    static_cast<long>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)));
    }
    // A dialog's title, then its static texts (a message box's message).
    for (HWND h : clientTopLevels()) {
        if (!isDialog(h)) continue;
        std::wstring line = L"dialog=" + windowText(h);
        for (HWND c : childrenOf(h)) {
            if (className(c) == L"Static" && IsWindowVisible(c)) {
                std::wstring t = windowText(c);
                if (!t.empty()) line += L" | " + t;
            }
        }
        out(line + L"\n");
    }
    return 0;
}

int clip(const std::wstring& text) {
    if (!OpenClipboard(nullptr)) {
        std::printf("open clipboard: %lu\n", GetLastError());
        return 1;
    }
    EmptyClipboard();
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(mem), text.c_str(), bytes);
    GlobalUnlock(mem);
    bool ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    CloseClipboard();
    std::printf(ok ? "clipboard set\n" : "set clipboard failed\n");
    return ok ? 0 : 1;
}

int clipText() {
    if (!OpenClipboard(nullptr)) {
        std::printf("open clipboard: %lu\n", GetLastError());
        return 1;
    }
    std::wstring text;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            text = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    out(L"clip=" + text + L"\n");
    return 0;
}

// The notification-area icon talks through a hidden top-level window of the
// client (top-level so that it hears the taskbar's re-creation); its callback
// message is the one the shell registered with Shell_NotifyIcon.
constexpr UINT trayCallbackMessage = WM_APP + 31;

HWND findTrayWindow() {
    for (HWND h : clientTopLevels()) {
        if (h && className(h) == L"OvrinTray") return h;
    }
    return nullptr;
}

int tray(const std::wstring& event) {
    HWND hwnd = findTrayWindow();
    if (!hwnd) {
        std::printf("no tray icon\n");
        return 1;
    }
    UINT msg = event == L"lbuttondown" ? WM_LBUTTONDOWN : event == L"rbuttonup" ? WM_RBUTTONUP : 0;
    if (!msg) {
        std::printf("unknown tray event\n");
        return 2;
    }
    // Posted: the context menu runs a modal loop inside the handler.
    PostMessageW(hwnd, trayCallbackMessage, 1, msg);
    std::printf("posted\n");
    return 0;
}

// Waits for a popup menu to be open. Wine keeps menus inside their process
// (MN_GETHMENU answers nothing across processes), so the items are reached
// with the keyboard: the journeys press Up for the last item, then Return.
int menuOpen() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        HWND popup = FindWindowW(L"#32768", nullptr);
        if (popup && IsWindowVisible(popup)) {
            RECT r;
            GetWindowRect(popup, &r);
            out(rectText(r));
            return 0;
        }
        Sleep(50);
    }
    std::printf("no open menu\n");
    return 1;
}

constexpr const wchar_t* internetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

int proxyValues() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, internetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        std::printf("no key\n");
        return 1;
    }
    for (const wchar_t* name : {L"ProxyEnable", L"AutoDetect"}) {
        DWORD v = 0, size = sizeof(v), type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS) {
            out(std::wstring(name) + L"=" + num(v) + L"\n");
        } else {
            out(std::wstring(name) + L"=\n");
        }
    }
    for (const wchar_t* name : {L"ProxyServer", L"ProxyOverride", L"AutoConfigURL"}) {
        wchar_t buf[4096] = {};
        DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) buf[0] = 0;
        out(std::wstring(name) + L"=" + buf + L"\n");
    }
    RegCloseKey(key);
    return 0;
}

// A clean slate between journeys: the values a connect writes are removed.
int proxyReset() {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, internetSettings, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        std::printf("cannot open the key\n");
        return 1;
    }
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride", L"AutoConfigURL", L"AutoDetect"}) {
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);
    return 0;
}

DWORD proxyEnable() {
    DWORD v = 0, size = sizeof(v);
    if (RegGetValueW(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS) {
        return 0;
    }
    return v;
}

int waitProxy(DWORD want, DWORD ms) {
    // A caller timing a change starts the probe first and acts once this
    // line is out: a Wine program takes longer to start than the change.
    std::printf("waiting\n");
    std::fflush(stdout);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (proxyEnable() == want) {
            std::printf("at_ms=%lld\n", unixMillis());
            return 0;
        }
        Sleep(2);
    }
    std::printf("ProxyEnable did not become %lu within %lums\n", want, ms);
    return 1;
}


// ---- Driving the window by messages (the lifecycle scenario) ----

// Polls `ready` every 50 ms for up to `seconds`.
template <class F>
bool waitFor(F ready, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        Sleep(50);
    }
    return ready();
}

// A left click in the middle of the control, as the window receives it.
void postClick(HWND control) {
    RECT rc{};
    GetClientRect(control, &rc);
    LPARAM at = MAKELPARAM((rc.right - rc.left) / 2, (rc.bottom - rc.top) / 2);
    PostMessageW(control, WM_MOUSEMOVE, 0, at);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(control, WM_LBUTTONUP, 0, at);
}

HWND controlOf(const std::wstring& id) {
    HWND hwnd = findMainWindow();
    return hwnd ? GetDlgItem(hwnd, static_cast<int>(std::wcstol(id.c_str(), nullptr, 10))) : nullptr;
}

// A visible top-level window of the client's process with that title.
HWND findTitled(const std::wstring& title) {
    for (HWND h : clientTopLevels())
        if (IsWindowVisible(h) && windowText(h) == title) return h;
    return nullptr;
}

HWND waitTitled(const std::wstring& title) {
    HWND found = nullptr;
    if (!waitFor([&] { return (found = findTitled(title)) != nullptr; }, 10)) out(L"no window titled " + title + L"\n");
    return found;
}

int clickControl(const std::wstring& id) {
    HWND control = controlOf(id);
    if (!control) {
        out(L"no control " + id + L"\n");
        return 1;
    }
    postClick(control);
    return 0;
}

int controlText(const std::wstring& id) {
    HWND control = controlOf(id);
    if (!control) {
        out(L"no control " + id + L"\n");
        return 1;
    }
    out(L"text=" + windowText(control) + L"\n");
    return 0;
}

int showDialog(const std::wstring& title) {
    HWND dialog = waitTitled(title);
    if (!dialog) return 1;
    RECT rc{};
    GetWindowRect(dialog, &rc);
    std::printf("window=%ld,%ld,%ldx%ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    RECT client{};
    GetClientRect(dialog, &client);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    std::printf("client=%ld,%ld,%ldx%ld\n", origin.x, origin.y, client.right, client.bottom);
    for (HWND c : childrenOf(dialog)) {
        std::wstring text = windowText(c);
        if (!text.empty()) out(L"label=" + text + L"\n");
    }
    return 0;
}

int press(const std::wstring& title, const std::wstring& label) {
    HWND dialog = waitTitled(title);
    if (!dialog) return 1;
    for (HWND c : childrenOf(dialog)) {
        if (windowText(c) == label) {
            postClick(c);
            return 0;
        }
    }
    out(L"no control labelled " + label + L"\n");
    return 1;
}

// Real key input, so the client reads Alt and F4 as down when the close arrives.
int altF4() {
    HWND hwnd = findMainWindow();
    if (!hwnd) {
        std::printf("no window\n");
        return 1;
    }
    SetForegroundWindow(hwnd);
    waitFor([&] { return GetForegroundWindow() == hwnd; }, 5);
    INPUT keys[4] = {};
    WORD vk[4] = {VK_MENU, VK_F4, VK_F4, VK_MENU};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = vk[i];
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    // Both keys held as the close is handled, then released.
    SendInput(2, keys, sizeof(INPUT));
    Sleep(500);
    SendInput(2, keys + 2, sizeof(INPUT));
    return 0;
}

int waitVisible(bool want) {
    if (waitFor([&] {
            HWND hwnd = findMainWindow();
            return hwnd && (IsWindowVisible(hwnd) != FALSE) == want;
        }, 10)) {
        return 0;
    }
    std::printf("main window visible is not %d\n", want ? 1 : 0);
    return 1;
}

int waitExit(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        std::printf("no process %lu\n", pid);
        return 1;
    }
    if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) {
        std::printf("did not exit\n");
        CloseHandle(process);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    std::printf("exit=%lu\n", code);
    return 0;
}

}  // namespace

// The port tools' stand-in: the journey's prepared output, byte for byte.
int portToolStandIn(const std::wstring& tool) {
    std::wstring path = L"C:\\port-tools\\" + tool + L".txt";
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 0;
    char buf[4096];
    DWORD got = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) {
        DWORD written = 0;
        WriteFile(out, buf, got, &written, nullptr);
    }
    CloseHandle(f);
    return 0;
}

int winpid(const std::wstring& exe) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (_wcsicmp(pe.szExeFile, exe.c_str()) == 0) {
            std::printf("%lu\n", pe.th32ProcessID);
            CloseHandle(snap);
            return 0;
        }
    }
    CloseHandle(snap);
    return 1;
}

int wmain(int argc, wchar_t** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name = self;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (_wcsicmp(name.c_str(), L"netstat.exe") == 0) return portToolStandIn(L"netstat");
    if (_wcsicmp(name.c_str(), L"tasklist.exe") == 0) return portToolStandIn(L"tasklist");
    if (argc > 3 && std::wcscmp(argv[1], L"--class") == 0) {
        gMainClass = argv[2];
        argv += 2;
        argc -= 2;
    }
    std::wstring cmd = argc > 1 ? argv[1] : L"";
    auto arg = [&](int i) { return std::wstring(i < argc ? argv[i] : L""); };
    if (cmd == L"launch" && argc >= 4) {
        std::wstring args;
        for (int i = 4; i < argc; ++i) args += (args.empty() ? L"" : L" ") + std::wstring(argv[i]);
        return launch(argv[2], argv[3], args);
    }
    if (cmd == L"run" && argc == 5) return runToExit(argv[2], argv[3], static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
    if (cmd == L"check" && argc == 2) {
        HWND hwnd = findMainWindow();
        if (!hwnd) {
            std::printf("no window\n");
            return 1;
        }
        return report(hwnd);
    }
    if (cmd == L"close" && argc == 2) return closeWindow();
    if (cmd == L"wait-painted" && argc == 3) return waitPainted(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    if (cmd == L"resume") return resume();
    if (cmd == L"ready") return ready();
    if (cmd == L"hold") return hold();
    if (cmd == L"find" && argc == 4) return find(arg(2), arg(3));
    if (cmd == L"controls") return controls();
    if (cmd == L"state") return state();
    if (cmd == L"row" && argc == 3) return row(std::stoi(arg(2)));
    if (cmd == L"cells" && argc == 3) return cells(std::stoi(arg(2)));
    if (cmd == L"proxy-reset") return proxyReset();
    if (cmd == L"clip" && argc == 3) return clip(arg(2));
    if (cmd == L"clip-text") return clipText();
    if (cmd == L"tray" && argc == 3) return tray(arg(2));
    if (cmd == L"menu-open") return menuOpen();
    if (cmd == L"proxy") return proxyValues();
    if (cmd == L"wait-proxy" && argc == 4) {
        return waitProxy(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)),
                         static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    }
    if (cmd == L"click" && argc == 3) return clickControl(arg(2));
    if (cmd == L"text" && argc == 3) return controlText(arg(2));
    if (cmd == L"alt-f4") return altF4();
    if (cmd == L"dialog" && argc == 3) return showDialog(arg(2));
    if (cmd == L"press" && argc == 4) return press(arg(2), arg(3));
    if (cmd == L"visible" && argc == 3) return waitVisible(arg(2) == L"1");
    if (cmd == L"wait-exit" && argc == 3) return waitExit(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    if (cmd == L"winpid" && argc == 3) return winpid(arg(2));
    std::fprintf(stderr, "usage: see the top of window_probe.cpp\n");
    return 2;
}
