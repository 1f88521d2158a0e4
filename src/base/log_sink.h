// Where the libraries below the application write their few log lines (the
// resolver, session control). The application points the sink at its log
// once; until then, and in modes that log nothing, lines are dropped.
#pragma once

#include <functional>
#include <string_view>

#include "base/format.h"

namespace ovrin {

using LogSink = std::function<void(std::string_view line)>;

void SetLogSink(LogSink sink);
void LogLine(std::string_view line);

template <class... Args>
void Logf(std::string_view fmt, const Args&... args) {
    LogLine(Format(fmt, args...));
}

}  // namespace ovrin
