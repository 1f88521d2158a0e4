#include <windows.h>

#include <mutex>

#include "base/format.h"
#include "platform/win32/start_process.h"
#include "platform/win32/wide.h"
#include "session/child_process.h"
#include "base/log_sink.h"

namespace ovrin::session {

namespace {

class Win32Child : public ChildProcess {
public:
    // `out` is the pipe's read end, or null when the child writes a file.
    Win32Child(HANDLE process, DWORD pid, HANDLE out) : process_(process), pid_(pid), out_(out) {}
    ~Win32Child() override {
        CloseHandle(process_);
        if (out_) CloseHandle(out_);
    }

    long pid() const override { return static_cast<long>(pid_); }

    Result<size_t> read(char* buf, size_t size) override {
        if (!out_) return 0;
        DWORD got = 0;
        if (ReadFile(out_, buf, static_cast<DWORD>(size), &got, nullptr)) return got;
        DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE) return 0;
        return Fail(Format("read pipe: %s", win::ErrorText(code)));
    }

    Result<int> waitExit() override {
        DWORD r = WaitForSingleObject(process_, INFINITE);
        if (r == WAIT_FAILED) return Fail(Format("wait: %s", win::ErrorText(GetLastError())));
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

    bool waitExitFor(std::chrono::milliseconds timeout) override {
        return WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    }

    Status terminate() override {
        if (!TerminateProcess(process_, 1)) return Fail(Format("terminate: %s", win::ErrorText(GetLastError())));
        return {};
    }

private:
    HANDLE process_;
    DWORD pid_;
    HANDLE out_;
};

// A pipe whose write end the child inherits.
bool makeChildPipe(HANDLE* readEnd, HANDLE* writeEnd) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(readEnd, writeEnd, &sa, 0)) return false;
    SetHandleInformation(*readEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// One job for every child, closed only by the system when this process
// ends, whichever way: its children end with it.
HANDLE killOnCloseJob() {
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (!j) return j;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info)) {
            CloseHandle(j);
            return HANDLE{};
        }
        return j;
    }();
    return job;
}

// Windows 7 refuses a second job for a process that already runs in one
// (a launcher's or a terminal's); the child then runs without, and a stray
// core is left to the port reclaim of the next start.
void endWithUs(HANDLE process) {
    static std::once_flag reported;
    HANDLE job = killOnCloseJob();
    DWORD code = job ? (AssignProcessToJobObject(job, process) ? 0 : GetLastError()) : GetLastError();
    if (code == 0) return;
    std::call_once(reported, [code] { Logf("child job: %s; children may outlive the client", win::ErrorText(code)); });
}

// The output file, opened for appending by the child's inheritable handle.
Result<HANDLE> openOutputFile(const std::string& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Appending keeps what the file held and orders the writes of both streams.
    HANDLE file = CreateFileW(win::Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(Error::WithPayload(Format("open %s: %s", path, win::ErrorText(GetLastError())),
                                                  ChildOutputOpenFailed{}));
    return file;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartChild(const ChildSpec& spec) {
    HANDLE outRead = nullptr, outWrite = nullptr;
    if (!spec.outputFile.empty()) {
        auto file = openOutputFile(spec.outputFile);
        if (!file) return Fail(file.error());
        outWrite = *file;
    } else if (!makeChildPipe(&outRead, &outWrite)) {
        return Fail(Format("pipe: %s", win::ErrorText(GetLastError())));
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

    std::wstring cmd = win::QuoteArg(win::Wide(spec.program));
    for (const auto& a : spec.args) cmd += L" " + win::QuoteArg(win::Wide(a));
    std::wstring dir = win::Wide(spec.currentDir);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nul == INVALID_HANDLE_VALUE ? nullptr : nul;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    PROCESS_INFORMATION pi{};
    BOOL ok = win::CreateProcessInheritingOnly(win::Wide(spec.program).c_str(), cmd, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                                               dir.empty() ? nullptr : dir.c_str(), si,
                                               {si.hStdInput, si.hStdOutput}, &pi);
    DWORD code = ok ? 0 : GetLastError();
    // The child holds its own copy; ours must go so the reads end with it.
    CloseHandle(outWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        if (outRead) CloseHandle(outRead);
        return Fail(win::ErrorText(code));
    }
    endWithUs(pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return std::unique_ptr<ChildProcess>(new Win32Child(pi.hProcess, pi.dwProcessId, outRead));
}

}  // namespace ovrin::session
