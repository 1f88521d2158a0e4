/*
 * Wraps CreateProcessW with a handle-list attribute so the child inherits only the listed handles.
 * The list is first cleared of null and invalid values and deduplicated. The attribute list lives
 * in heap storage sized by a probe call. The last error is saved across the list's cleanup so
 * callers can still read why creation failed.
 */
#include "platform/win32/start_process.h"

#include <algorithm>
#include <memory>

namespace ovrin::win {

BOOL CreateProcessInheritingOnly(const wchar_t* application, std::wstring& commandLine, DWORD flags,
                                 const wchar_t* currentDir, const STARTUPINFOW& startup,
                                 std::vector<HANDLE> inherit, PROCESS_INFORMATION* info) {
    // The list may name a handle once only.
    std::erase_if(inherit, [](HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; });
    // Sorting puts equal handles next to each other, which std::unique needs.
    std::sort(inherit.begin(), inherit.end());
    inherit.erase(std::unique(inherit.begin(), inherit.end()), inherit.end());

    SIZE_T size = 0;
    // This probe call only reports the byte size needed for one attribute; its own result is
    // ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return FALSE;
    STARTUPINFOEXW extended{};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes;
    // With an empty list no attribute is set and inheritance is off, so the child inherits
    // nothing.
    BOOL ok = inherit.empty() ||
              UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                        inherit.size() * sizeof(HANDLE), nullptr, nullptr);
    if (ok) {
        ok = CreateProcessW(application, commandLine.data(), nullptr, nullptr, !inherit.empty(),
                            flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, currentDir, &extended.StartupInfo, info);
    }
    // DeleteProcThreadAttributeList could overwrite the error, so it is saved and restored around
    // that call.
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    SetLastError(error);
    return ok;
}

}  // namespace ovrin::win
