/*
 * Windows side of the proxy watchdog: it starts the watcher as a detached, hidden copy of the
 * executable and lets that copy block until the client ends. waitForProcessExit opens the process
 * by id with only synchronise and limited-query rights, and treats an id that no longer exists as
 * ended. When the caller says the process started first, it compares creation times to catch an id
 * that was handed out again.
 */
#include <windows.h>

#include "base/format.h"
#include "platform/win32/wide.h"
#include "session/proxy_watchdog.h"

namespace ovrin::session {

long currentProcessID() { return static_cast<long>(GetCurrentProcessId()); }

// The watcher belongs neither to our job nor to our console. A job that
// forbids breaking away refuses the first start; the second goes without.
Status startWatcherProcess(const std::string& exe, long selfPID) {
    std::wstring app = win::Wide(exe);
    std::wstring cmd = win::QuoteArg(app) + L" --proxy-watch " + std::to_wstring(selfPID);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    const DWORD base = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    PROCESS_INFORMATION pi{};
    // The first attempt asks to break out of our job; if that start fails, the same start is
    // retried without the flag. With bInheritHandles FALSE, none of our handles reach the watcher.
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, base | CREATE_BREAKAWAY_FROM_JOB, nullptr,
                        nullptr, &si, &pi) &&
        !CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, base, nullptr, nullptr, &si, &pi))
        return Fail(win::ErrorText(GetLastError()));
    // Both handles close at once because the watcher is never tracked; it keeps running after they
    // close.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

namespace {

// Returns false when either creation time cannot be read, so such a process is waited on rather
// than taken as gone; equal times do not count as after.
bool startedAfterUs(HANDLE process) {
    FILETIME created, self, unused1, unused2, unused3;
    if (!GetProcessTimes(process, &created, &unused1, &unused2, &unused3)) return false;
    if (!GetProcessTimes(GetCurrentProcess(), &self, &unused1, &unused2, &unused3)) return false;
    return CompareFileTime(&created, &self) > 0;
}

}  // namespace

Status waitForProcessExit(long pid, bool startedBeforeUs) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) {
        DWORD code = GetLastError();
        // No process with this id any more: it has ended.
        if (code == ERROR_INVALID_PARAMETER) return {};
        return Fail(Format("open process %d: %s", pid, win::ErrorText(code)));
    }
    if (startedBeforeUs && startedAfterUs(h)) {
        CloseHandle(h);
        return {};
    }
    // A default Status is success, which is returned when no wait was needed or the wait ended
    // normally.
    Status result;
    DWORD exitCode = 0;
    // A failed query or STILL_ACTIVE leads to the unbounded wait; a process that has already
    // exited skips it.
    if (!GetExitCodeProcess(h, &exitCode) || exitCode == STILL_ACTIVE) {
        DWORD r = WaitForSingleObject(h, INFINITE);
        if (r == WAIT_FAILED) {
            result = Fail(Format("wait process %d: %s", pid, win::ErrorText(GetLastError())));
        } else if (r != WAIT_OBJECT_0) {
            result = Fail(Format("wait status %d", static_cast<unsigned long>(r)));
        }
    }
    CloseHandle(h);
    return result;
}

}  // namespace ovrin::session
