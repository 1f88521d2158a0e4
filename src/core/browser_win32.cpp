// Starting a browser with a link: a plain process start, so the link is an
// argument and never interpreted by a shell.
#include <windows.h>

#include "core/browser.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace ovrin::core {

namespace {

std::string environment(const char* name) {
    std::wstring wname = win::Wide(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return win::Narrow(value);
}

bool fileExists(const std::string& path) {
    DWORD attrs = GetFileAttributesW(win::Wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The browser lives on after us, and Windows keeps no record of an ended
// child once its handles are closed, so nothing waits for it.
Status start(const std::string& program, const std::vector<std::string>& args) {
    std::wstring cmd = win::QuoteArg(win::Wide(program));
    for (const auto& a : args) cmd += L" " + win::QuoteArg(win::Wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(win::Wide(program).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return Fail(win::ErrorText(GetLastError()));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace

Status OpenURLPreferredBrowser(const std::string& link) {
    for (const auto& exe : preferredBrowserExes(environment, fileExists)) {
        if (start(exe, {link})) return {};
    }
    auto rundll = platform::SystemToolPath("rundll32.exe");
    if (!rundll) return Fail(rundll.error());
    return start(*rundll, {"url.dll,FileProtocolHandler", link});
}

}  // namespace ovrin::core
