/*
 * Keeps one process-wide log sink behind a mutex. writeLog copies the sink under the lock and
 * calls the copy after the lock is released, so a sink that logs or replaces the sink does not
 * deadlock.
 */
#include "session/session_log.h"

#include <mutex>

namespace ovrin::session {

namespace {
std::mutex& sinkMu() {
    static std::mutex mu;
    return mu;
}
LogSink& sink() {
    static LogSink s;
    return s;
}
}  // namespace

void SetLogSink(LogSink s) {
    std::lock_guard lock(sinkMu());
    sink() = std::move(s);
}

void writeLog(const std::string& line) {
    LogSink copy;
    {
        std::lock_guard lock(sinkMu());
        copy = sink();
    }
    if (copy) copy(line);
}

}  // namespace ovrin::session
