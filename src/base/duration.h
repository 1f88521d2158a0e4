#pragma once

#include <chrono>
#include <string>

namespace ovrin {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Compact unit form: 0s, 250ms, 1.204s, 2m3.5s, 1h0m0s, 1.5µs.
std::string FormatDuration(Duration d);

// Rounds to whole milliseconds, as log lines print durations.
inline Duration RoundToMillis(Duration d) {
    return std::chrono::round<std::chrono::milliseconds>(d);
}

}  // namespace ovrin
