// Where the resolver's few log lines go. The application sets its log here
// when it starts; until then the lines are dropped.
#pragma once

#include <functional>
#include <string_view>

namespace ovrin::dns {

void SetLogSink(std::function<void(std::string_view line)> sink);
void LogLine(std::string_view line);

}  // namespace ovrin::dns
