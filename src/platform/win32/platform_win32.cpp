/*
 * Provides the platform services on Windows. UTF-8 texts are widened for the wide Win32 calls,
 * results are narrowed back, and failures carry ErrorText's message. QuoteArg builds the command
 * line that RunHidden hands to CreateProcessW. The UI-language functions look up their kernel32
 * entries at run time, so a system lacking them gets nullopt or 0.
 */
#include <windows.h>
#include <ntsecapi.h>

#include "base/format.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace ovrin::win {

std::wstring QuoteArg(std::wstring_view arg) {
    // A non-empty argument without whitespace or quotes goes out unchanged. An empty one must be
    // quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Each backslash before a quote is doubled and one more escapes the quote, so the
            // parser gives back both the backslashes and the quote.
            out.append(backslashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(backslashes, L'\\');
            out += arg[i];
        }
    }
    out += L'"';
    return out;
}

std::string ErrorText(unsigned long code) {
    wchar_t* buf = nullptr;
    // FormatMessageW allocates buf itself with this flag, hence the LocalFree. Trailing newlines,
    // spaces and the final period are trimmed so the code can follow the text.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        text = Narrow(std::wstring_view(buf, n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
            text.pop_back();
    }
    if (buf) LocalFree(buf);
    if (text.empty()) return Format("Win32 error %d", static_cast<long long>(code));
    return Format("%s (%d)", text, static_cast<long long>(code));
}

}  // namespace ovrin::win

namespace ovrin::platform {

Result<std::string> ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer size.
        // So n equal to the size means retry with twice the room: 260, 520, 1040 and so on.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return Fail(Format("executable path: %s", win::ErrorText(GetLastError())));
        if (n < buf.size()) {
            buf.resize(n);
            return win::Narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string GetEnv(std::string_view name) {
    std::wstring wname = win::Wide(name);
    // The first call returns the needed size including the terminating NUL. The second returns the
    // length without it, and the resize drops the NUL.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return "";
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    buf.resize(n);
    return win::Narrow(buf);
}

Status AddHiddenAttribute(std::string_view path) {
    std::wstring w = win::Wide(path);
    // The current attributes are read first so the others survive when hidden is added. A missing
    // path fails at this read.
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(Format("get attributes %s: %s", path, win::ErrorText(GetLastError())));
    if (!SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN))
        return Fail(Format("set attributes %s: %s", path, win::ErrorText(GetLastError())));
    return {};
}

Result<int> RunHidden(std::string_view program, const std::vector<std::string>& args) {
    std::wstring cmd = win::QuoteArg(win::Wide(program));
    // The program is quoted like any argument, so a path with spaces stays one token.
    for (const auto& a : args) cmd += L" " + win::QuoteArg(win::Wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // With a null application name, CreateProcessW takes the program from the first token of the
    // command line. CREATE_NO_WINDOW and SW_HIDE keep the child's windows from showing.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return Fail(Format("exec: %q: %s", program, win::ErrorText(GetLastError())));
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    // The wait has no time limit. The DWORD exit code is returned as int, so codes above
    // 0x7FFFFFFF come out negative.
    return static_cast<int>(code);
}

Result<std::string> SystemToolPath(std::string_view exeName) {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // A result of MAX_PATH or more means the directory did not fit, and it is treated as a failure
    // like 0.
    if (n == 0 || n >= MAX_PATH) return Fail(Format("system directory: %s", win::ErrorText(GetLastError())));
    return win::Narrow(std::wstring_view(dir, n)) + "\\" + std::string(exeName);
}

bool IsReparsePoint(std::string_view path) {
    DWORD attrs = GetFileAttributesW(win::Wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// advapi32's generator (the one behind the C runtime's rand_s), not
// bcrypt's: advapi32 is loaded anyway, while bcrypt brings Wine's TLS
// libraries into the process, and the window's start asks for random bytes.
Result<std::vector<uint8_t>> RandomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    if (!RtlGenRandom(out.data(), static_cast<ULONG>(n))) {
        return Fail(Format("random source: %s", win::ErrorText(GetLastError())));
    }
    return out;
}

std::optional<std::u16string> PreferredUILanguagesBuffer() {
    using Fn = BOOL(WINAPI*)(DWORD, PULONG, PZZWSTR, PULONG);
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    auto fn = k32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k32, "GetUserPreferredUILanguages"))) : nullptr;
    if (!fn) return std::nullopt;
    constexpr DWORD kMUILanguageName = 8;
    ULONG count = 0, size = 0;
    // The first call asks only for the size in wide characters; a failure or a zero size counts as
    // no answer. The second call fills the NUL-separated list, which is copied unit for unit into
    // char16_t.
    if (!fn(kMUILanguageName, &count, nullptr, &size) || size == 0) return std::nullopt;
    std::wstring buf(size, L'\0');
    if (!fn(kMUILanguageName, &count, buf.data(), &size)) return std::nullopt;
    return std::u16string(buf.begin(), buf.end());
}

uint16_t DefaultUILanguage() {
    using Fn = LANGID(WINAPI*)();
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    auto fn = k32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k32, "GetUserDefaultUILanguage"))) : nullptr;
    return fn ? fn() : 0;
}

}  // namespace ovrin::platform

namespace ovrin::platform {

// The C runtime's own splitting of the wide command line (the `main` it
// called got the ANSI one). CommandLineToArgvW would do as well but loads
// shell32, some 30 ms of a start under Wine.
struct StartupInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, StartupInfo* info);

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
    int n = 0;
    wchar_t** wargv = nullptr;
    wchar_t** wenv = nullptr;
    StartupInfo info{0};
    // The 0 for expandWildcards keeps patterns such as *.txt literal. If the call fails or yields
    // no array, the narrow argv is used as it is.
    if (__wgetmainargs(&n, &wargv, &wenv, 0, &info) != 0 || !wargv) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(win::Narrow(wargv[i]));
    return out;
}

}  // namespace ovrin::platform
