// A small Windows program that the scenario scripts run next to
// OvrinWin7.exe under Wine: it starts the client with a given ProgramData
// and measures the time to a visible, painted, responsive main window,
// reports the window's client size and row count, and closes it again; it
// also drives the window as a user would (clicks, Alt+F4, the close prompt)
// and watches what follows.
//
//   shell_probe launch <exe> <ProgramData>   start, wait, report, leave running
//   shell_probe check                        report the running window
//   shell_probe close                        close it and wait for the exit
//   shell_probe click <control id>           press a control of the main window
//   shell_probe text <control id>            print a control's label
//   shell_probe alt-f4                       type Alt+F4 into the main window
//   shell_probe dialog <title>               wait for a window of that title; print its labels
//   shell_probe press <title> <label>        press the control of that label in that window
//   shell_probe visible <0|1>                wait until the main window is (not) visible
//   shell_probe start <exe> <ProgramData>    start another instance and wait for its exit
//   shell_probe wait-exit <pid>              wait for the process to end; print its exit code
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

HWND findMainWindow() { return FindWindowW(L"OvrinMainWindow", nullptr); }

bool responsive(HWND hwnd) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

BOOL CALLBACK anyPending(HWND child, LPARAM lp) {
    if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
        *reinterpret_cast<bool*>(lp) = true;
        return FALSE;
    }
    return TRUE;
}

// Visible, answering messages, and nothing left to paint.
bool painted(HWND hwnd) {
    if (!IsWindowVisible(hwnd) || !responsive(hwnd)) return false;
    bool pending = GetUpdateRect(hwnd, nullptr, FALSE) != 0;
    if (!pending) EnumChildWindows(hwnd, anyPending, reinterpret_cast<LPARAM>(&pending));
    return !pending;
}

BOOL CALLBACK findList(HWND child, LPARAM lp) {
    wchar_t cls[64];
    if (GetClassNameW(child, cls, 64) && std::wcscmp(cls, L"SysListView32") == 0) {
        *reinterpret_cast<HWND*>(lp) = child;
        return FALSE;
    }
    return TRUE;
}

int report(HWND hwnd) {
    if (!responsive(hwnd)) {
        std::printf("not responsive\n");
        return 1;
    }
    RECT client{}, outer{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &outer);
    HWND list = nullptr;
    EnumChildWindows(hwnd, findList, reinterpret_cast<LPARAM>(&list));
    long rows = list ? static_cast<long>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : -1;
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    wchar_t title[128] = {};
    GetWindowTextW(hwnd, title, 128);
    std::printf("responsive\nclient=%ldx%ld\norigin=%ld,%ld\nwindow=%ld,%ld,%ldx%ld\nrows=%ld\ntitle=%ls\n",
                client.right - client.left, client.bottom - client.top, origin.x, origin.y, outer.left, outer.top,
                outer.right - outer.left, outer.bottom - outer.top, rows, title);
    return 0;
}

int launch(const wchar_t* exe, const wchar_t* programData) {
    SetEnvironmentVariableW(L"ProgramData", programData);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\"";
    // The client gets no console handles of ours, so whoever reads our
    // output sees its end when we exit, not when the client does.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
        std::printf("cannot start: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(nul);
    for (;;) {
        HWND hwnd = findMainWindow();
        if (hwnd && painted(hwnd)) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::printf("startup_ms=%lld\npid=%lu\n", static_cast<long long>(ms.count()), pi.dwProcessId);
            CloseHandle(pi.hProcess);
            return report(hwnd);
        }
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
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

using Clock = std::chrono::steady_clock;

// Polls `ready` every 50 ms for up to `seconds`.
template <class F>
bool waitFor(F ready, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (ready()) return true;
        Sleep(50);
    }
    return ready();
}

std::wstring windowText(HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return text;
}

// A left click in the middle of the control, as the window receives it.
void click(HWND control) {
    RECT rc{};
    GetClientRect(control, &rc);
    LPARAM at = MAKELPARAM((rc.right - rc.left) / 2, (rc.bottom - rc.top) / 2);
    PostMessageW(control, WM_MOUSEMOVE, 0, at);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(control, WM_LBUTTONUP, 0, at);
}

HWND controlOf(const wchar_t* id) {
    HWND hwnd = findMainWindow();
    return hwnd ? GetDlgItem(hwnd, static_cast<int>(std::wcstol(id, nullptr, 10))) : nullptr;
}

struct TitleSearch {
    const wchar_t* title;
    DWORD pid;
    HWND found;
};

BOOL CALLBACK matchTitle(HWND hwnd, LPARAM lp) {
    auto* search = reinterpret_cast<TitleSearch*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->pid && IsWindowVisible(hwnd) && windowText(hwnd) == search->title) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of the client's process with that title.
HWND findTitled(const wchar_t* title) {
    HWND main = findMainWindow();
    if (!main) return nullptr;
    TitleSearch search{title, 0, nullptr};
    GetWindowThreadProcessId(main, &search.pid);
    EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK printLabel(HWND child, LPARAM) {
    std::wstring text = windowText(child);
    if (!text.empty()) std::printf("label=%ls\n", text.c_str());
    return TRUE;
}

struct LabelSearch {
    const wchar_t* label;
    HWND found;
};

BOOL CALLBACK matchLabel(HWND child, LPARAM lp) {
    auto* search = reinterpret_cast<LabelSearch*>(lp);
    if (windowText(child) == search->label) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

int showDialog(const wchar_t* title) {
    HWND dialog = nullptr;
    if (!waitFor([&] { return (dialog = findTitled(title)) != nullptr; }, 10)) {
        std::printf("no window titled %ls\n", title);
        return 1;
    }
    RECT rc{};
    GetWindowRect(dialog, &rc);
    std::printf("window=%ld,%ld,%ldx%ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    EnumChildWindows(dialog, printLabel, 0);
    return 0;
}

int press(const wchar_t* title, const wchar_t* label) {
    HWND dialog = nullptr;
    if (!waitFor([&] { return (dialog = findTitled(title)) != nullptr; }, 10)) {
        std::printf("no window titled %ls\n", title);
        return 1;
    }
    LabelSearch search{label, nullptr};
    EnumChildWindows(dialog, matchLabel, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        std::printf("no control labelled %ls\n", label);
        return 1;
    }
    click(search.found);
    return 0;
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

int startAnother(const wchar_t* exe, const wchar_t* programData) {
    SetEnvironmentVariableW(L"ProgramData", programData);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
        std::printf("cannot start: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return waitExit(pi.dwProcessId);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && std::wcscmp(argv[1], L"launch") == 0) return launch(argv[2], argv[3]);
    if (argc == 2 && std::wcscmp(argv[1], L"check") == 0) {
        HWND hwnd = findMainWindow();
        if (!hwnd) {
            std::printf("no window\n");
            return 1;
        }
        return report(hwnd);
    }
    if (argc == 2 && std::wcscmp(argv[1], L"close") == 0) return closeWindow();
    if (argc == 3 && std::wcscmp(argv[1], L"click") == 0) {
        HWND control = controlOf(argv[2]);
        if (!control) {
            std::printf("no control %ls\n", argv[2]);
            return 1;
        }
        click(control);
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"text") == 0) {
        HWND control = controlOf(argv[2]);
        if (!control) {
            std::printf("no control %ls\n", argv[2]);
            return 1;
        }
        std::printf("text=%ls\n", windowText(control).c_str());
        return 0;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"alt-f4") == 0) return altF4();
    if (argc == 3 && std::wcscmp(argv[1], L"dialog") == 0) return showDialog(argv[2]);
    if (argc == 4 && std::wcscmp(argv[1], L"press") == 0) return press(argv[2], argv[3]);
    if (argc == 3 && std::wcscmp(argv[1], L"visible") == 0) return waitVisible(std::wcscmp(argv[2], L"1") == 0);
    if (argc == 4 && std::wcscmp(argv[1], L"start") == 0) return startAnother(argv[2], argv[3]);
    if (argc == 3 && std::wcscmp(argv[1], L"wait-exit") == 0) {
        return waitExit(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    }
    std::fprintf(stderr, "usage: window_probe launch <exe> <ProgramData> | check | close | click <id> | text <id> | "
                         "alt-f4 | dialog <title> | press <title> <label> | visible <0|1> | "
                         "start <exe> <ProgramData> | wait-exit <pid>\n");
    return 2;
}
