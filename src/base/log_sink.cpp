#include "base/log_sink.h"

#include <mutex>

namespace ovrin {
namespace {

// Never destroyed: detached workers may still log while the process exits.
struct SinkState {
    std::mutex mu;
    LogSink sink;
};
SinkState& state() {
    static SinkState* s = new SinkState();
    return *s;
}

}  // namespace

void SetLogSink(LogSink sink) {
    std::lock_guard lock(state().mu);
    state().sink = std::move(sink);
}

void LogLine(std::string_view line) {
    LogSink copy;
    {
        std::lock_guard lock(state().mu);
        copy = state().sink;
    }
    if (copy) copy(line);
}

}  // namespace ovrin
