// File helpers over std::filesystem with UTF-8 path texts. Paths travel as
// UTF-8 std::string; these convert them without the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ovrin {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& p);

// Joins with the platform separator ('\\' on Windows, '/' elsewhere).
std::string JoinPath(std::string_view dir, std::string_view name);
std::string DirName(std::string_view path);

// The error for a missing file, tested by identity.
const Error& ErrFileNotFound();

Result<std::string> ReadFileText(std::string_view path);
// Creates or truncates the file. `mode` is applied where the platform has modes.
Status WriteFileText(std::string_view path, std::string_view bytes, unsigned mode = 0644);
Status MakeDirs(std::string_view path, unsigned mode = 0755);
bool IsRegularFile(std::string_view path);
bool IsDirectory(std::string_view path);
// Removes a file; a file that is already gone is no error.
Status RemoveFile(std::string_view path);

// Writes `bytes` to path + ".tmp", then renames it over `path`.
Status atomicWriteFile(std::string_view path, std::string_view bytes, unsigned mode = 0644);

}  // namespace ovrin
