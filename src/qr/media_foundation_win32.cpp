#include "qr/media_foundation_win32.h"

#include <string>

namespace ovrin::qr {

namespace {

template <class Fn>
bool resolveInto(Fn& fn, const MFResolver& resolve, const wchar_t* dll, const char* name) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(resolve(dll, name)));
    return fn != nullptr;
}

// A DLL from System32 only, never from the exe's folder or the current one.
HMODULE loadSystemLibrary(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // Windows 7 without update KB2533623 does not know the flag: name the
    // file in System32 instead.
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::wstring path = std::wstring(dir, n) + L"\\" + name;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC systemExport(const wchar_t* dll, const char* name) {
    HMODULE module = loadSystemLibrary(dll);
    return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace

std::optional<MFFunctions> loadMFFunctions(const MFResolver& resolve) {
    MFFunctions f{};
    bool ok = resolveInto(f.startup, resolve, L"mfplat.dll", "MFStartup") &&
              resolveInto(f.shutdown, resolve, L"mfplat.dll", "MFShutdown") &&
              resolveInto(f.createAttributes, resolve, L"mfplat.dll", "MFCreateAttributes") &&
              resolveInto(f.createMediaType, resolve, L"mfplat.dll", "MFCreateMediaType") &&
              resolveInto(f.enumDeviceSources, resolve, L"mf.dll", "MFEnumDeviceSources") &&
              resolveInto(f.createSourceReaderFromMediaSource, resolve, L"mfreadwrite.dll",
                          "MFCreateSourceReaderFromMediaSource");
    if (!ok) return std::nullopt;
    return f;
}

const std::optional<MFFunctions>& systemMFFunctions() {
    // A loaded DLL stays loaded: its reference count is kept, not released.
    static const std::optional<MFFunctions> functions = loadMFFunctions(systemExport);
    return functions;
}

}  // namespace ovrin::qr
