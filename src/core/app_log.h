// The application log: one line per call, local time stamp, emptied once it
// reaches 2 MiB. English only, and never a secret.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"

namespace ovrin::core {

constexpr int64_t kLogSizeLimit = 2 * 1024 * 1024;

// Sets the log file; an empty path turns logging off (the start state).
void setAppLogPath(std::string path);
std::string appLogPath();

// Writes one already formatted message as a log line.
void appLogLine(std::string_view message);

template <class... Args>
void AppLogf(std::string_view fmt, const Args&... args) {
    if (appLogPath().empty()) return;
    appLogLine(Format(fmt, args...));
}

// Empties the file when it has reached the limit (no backup is kept).
void rotateLogFileIfNeeded(const std::string& path, int64_t limit = kLogSizeLimit);
// True for the system's permission error or texts that say so.
bool isLogAccessDenied(int errnoValue, std::string_view errorText);
// Opens a file for appending (creating it, 0644); sets `err` on failure.
using AppendOpener = std::function<FILE*(const std::string& path, int& err)>;
FILE* openAppendRaw(const std::string& path, int& err);
// Opens for appending; a file we may not open but may delete is replaced.
FILE* openLogAppend(const std::string& path, const AppendOpener& open = openAppendRaw);

// Makes the core's log usable before a start of the core.
void prepareCoreLog(const std::string& path);

// The line format: "2006-01-02 15:04:05 message\n" in local time.
std::string formatLogLine(std::string_view message);

}  // namespace ovrin::core
