// netstat, tasklist and taskkill from the system directory, run hidden,
// their console output decoded from the OEM code page.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <thread>

#include "base/format.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "platform/win32/start_process.h"
#include "platform/win32/wide.h"
#include "session/port_reclaim.h"

namespace ovrin::session {

namespace {

// Result of one tool run: the exit code and the whole captured output, already decoded and passed
// through win::Narrow.
struct ToolRun {
    DWORD exitCode = 0;
    std::string output;
};

// The first MultiByteToWideChar call only sizes the buffer. The console output code page is used,
// or the OEM code page when that call returns 0, as it does without a console. If sizing fails,
// the raw bytes come back unchanged. Empty input returns early because a zero length makes the
// conversion fail.
std::string decodeConsoleText(const std::string& bytes) {
    if (bytes.empty()) return "";
    UINT cp = GetConsoleOutputCP();
    if (cp == 0) cp = GetOEMCP();
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return bytes;
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    return win::Narrow(w);
}

// Runs a tool hidden and collects its standard output (and standard error
// when asked) until it exits.
Result<ToolRun> runTool(const wchar_t* exe, const std::vector<std::string>& args, bool withStderr) {
    // Inheritable by default so the pipe's write end and NUL can reach the child; the read end is
    // then made non-inheritable, so only the write end is handed over.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto toolPath = platform::SystemToolPath(win::Narrow(exe));
    if (!toolPath) return Fail(toolPath.error());
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return Fail(Format("pipe: %s", win::ErrorText(GetLastError())));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // NUL feeds standard input, and takes standard error unless withStderr sends it into the pipe.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

    std::wstring path = win::Wide(*toolPath);
    // The command line starts with the bare quoted tool name; the full path from SystemToolPath is
    // passed separately as the program to start.
    std::wstring cmd = win::QuoteArg(exe);
    for (const auto& a : args) cmd += L" " + win::QuoteArg(win::Wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nul;
    si.hStdOutput = writeEnd;
    si.hStdError = withStderr ? writeEnd : nul;
    PROCESS_INFORMATION pi{};
    // Only the three standard handles are listed for the child to inherit.
    BOOL ok = win::CreateProcessInheritingOnly(path.c_str(), cmd, CREATE_NO_WINDOW, nullptr, si,
                                               {si.hStdInput, si.hStdOutput, si.hStdError}, &pi);
    // The error code is captured before any CloseHandle call can overwrite it.
    DWORD startError = ok ? 0 : GetLastError();
    // Our write end must close before reading. ReadFile reports end of file only when every write
    // end is closed, so keeping it open would block the loop forever.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(readEnd);
        return Fail(Format("exec: %q: %s", win::Narrow(exe), win::ErrorText(startError)));
    }
    CloseHandle(pi.hThread);
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(readEnd);
    // The exit code is read only after the process is signalled, so it is never STILL_ACTIVE.
    WaitForSingleObject(pi.hProcess, INFINITE);
    ToolRun run;
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hProcess);
    run.output = decodeConsoleText(bytes);
    return run;
}

Error exitError(const wchar_t* exe, DWORD code) {
    return Error::New(Format("%s: exit status %d", win::Narrow(exe), static_cast<unsigned long>(code)));
}

class WindowsPortTools : public PortTools {
public:
    long selfPID() override { return static_cast<long>(GetCurrentProcessId()); }

    Result<long> pidListeningOnTCP(std::string_view host, int port) override {
        auto run = runTool(L"netstat.exe", {"-ano", "-p", "tcp"}, false);
        if (!run) return Fail(run.error());
        if (run->exitCode != 0) return Fail(exitError(L"netstat.exe", run->exitCode));
        return parseNetstatListeningPID(run->output, host, port);
    }

    Result<std::string> processImageName(long pid) override {
        // Ids of 0 or less are rejected before tasklist runs. For pid 1234 the filter is "PID eq
        // 1234", and /FO CSV /NH yield header-less CSV rows.
        if (pid <= 0) return Fail("invalid pid");
        auto run = runTool(L"tasklist.exe", {"/FI", Format("PID eq %d", pid), "/FO", "CSV", "/NH"}, false);
        if (!run) return Fail(run.error());
        if (run->exitCode != 0) return Fail(exitError(L"tasklist.exe", run->exitCode));
        return parseTasklistImageName(run->output, pid);
    }

    Status killOSProcess(long pid) override {
        // A pid of 0 or less counts as nothing to kill and succeeds. /F forces the kill and /T
        // ends the whole tree. Stderr is captured because the "already gone" check reads the
        // tool's message text, and such a run succeeds despite a non-zero exit.
        if (pid <= 0) return {};
        auto run = runTool(L"taskkill.exe", {"/F", "/PID", std::to_string(pid), "/T"}, true);
        if (!run) return Fail(run.error());
        if (run->exitCode == 0 || taskkillSaysProcessGone(run->output)) return {};
        return Fail(exitError(L"taskkill.exe", run->exitCode));
    }

    bool portListening(std::string_view host, int port) override {
        // A listener is detected by a TCP connect that succeeds within kPortProbeLimit; the port
        // is narrowed to 16 bits, so callers must keep it within 0–65535.
        return net::DialTCP(Context::Background(), host, static_cast<uint16_t>(port), kPortProbeLimit).has_value();
    }

    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    void sleep(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

// One shared instance, constructed on the first call; C++ makes that first construction
// thread-safe.
PortTools& SystemPortTools() {
    static WindowsPortTools tools;
    return tools;
}

}  // namespace ovrin::session
