// Where session-control code writes its log lines. The application log lives
// above this library, so the App points this sink at it once; until then
// (and in the watcher mode, which logs nothing) lines are dropped.
#pragma once

#include <functional>
#include <string>

#include "base/format.h"

namespace ovrin::session {

using LogSink = std::function<void(const std::string& line)>;

void SetLogSink(LogSink sink);
void writeLog(const std::string& line);

template <class... Args>
void Logf(std::string_view fmt, const Args&... args) {
    writeLog(Format(fmt, args...));
}

}  // namespace ovrin::session
