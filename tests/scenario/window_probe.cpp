// A small Windows program that the scenario scripts run next to
// OvrinWin7.exe under Wine: it starts the client with a given ProgramData
// and measures the time to a visible, painted, responsive main window,
// reports the window's client size and row count, and closes it again.
//
//   window_probe launch <exe> <ProgramData>   start, wait, report, leave running
//   window_probe check                        report the running window
//   window_probe close                        close it and wait for the exit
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
    std::fprintf(stderr, "usage: window_probe launch <exe> <ProgramData> | check | close\n");
    return 2;
}
