// Operating-system services the portable code needs. Each function has a
// win32/ and a posix/ implementation; CMake picks one set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::platform {

// Absolute path of the running executable (UTF-8).
Result<std::string> ExecutablePath();

// An environment variable's value; empty when unset.
std::string GetEnv(std::string_view name);

// Adds the hidden attribute to a file or directory. posix has no such
// attribute (dot-names hide files there), so it does nothing and succeeds.
Status AddHiddenAttribute(std::string_view path);

// Runs a program with the given arguments (no shell), its window hidden,
// waits for it and returns its exit code. Fails when it cannot start.
Result<int> RunHidden(std::string_view program, const std::vector<std::string>& args);

// The full path of a tool in the Windows system directory ("icacls.exe" ->
// "C:\Windows\System32\icacls.exe"). A bare name would be searched for in
// the executable's own folder first, where anyone may have put a file of
// that name. posix has no such directory and fails.
Result<std::string> SystemToolPath(std::string_view exeName);

// Whether the path itself is a reparse point (junction, symbolic link) on
// Windows, or a symbolic link on posix. A path that does not exist is not.
bool IsReparsePoint(std::string_view path);

// Fills `n` bytes from the operating system's secure random source.
Result<std::vector<uint8_t>> RandomBytes(size_t n);

// The user's preferred UI languages as the system gives them
// (GetUserPreferredUILanguages with names: NUL-separated names ended by an
// empty one; locale::userPreferredUILanguageTags splits it); nullopt when
// the system gives no answer. posix: nullopt.
std::optional<std::u16string> PreferredUILanguagesBuffer();

// GetUserDefaultUILanguage; 0 when there is no answer. posix: 0.
uint16_t DefaultUILanguage();

}  // namespace ovrin::platform

namespace ovrin::platform {

// The program's arguments as UTF-8, the program name first. Windows reads
// them from the wide command line; elsewhere argv is taken as it is.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

}  // namespace ovrin::platform
