// Starting a child that inherits exactly the handles it is given (its
// standard handles), not every inheritable handle the caller holds at that
// moment: a stray inherited pipe end or file would stay open for as long as
// the child lives, keeping readers waiting and files locked.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ovrin::win {

// CreateProcessW with `inherit` as the only inherited handles (duplicates
// allowed; each must be inheritable). GetLastError() tells why on FALSE.
BOOL CreateProcessInheritingOnly(const wchar_t* application, std::wstring& commandLine, DWORD flags,
                                 const wchar_t* currentDir, const STARTUPINFOW& startup,
                                 std::vector<HANDLE> inherit, PROCESS_INFORMATION* info);

}  // namespace ovrin::win
