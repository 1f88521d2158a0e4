/*
 * Keeps one log sink behind a mutex; LogLine copies it under the lock and calls it unlocked, so a
 * slow sink never blocks SetLogSink.
 */
#include "dns/dns_log.h"

#include <mutex>

namespace ovrin::dns {
namespace {
std::mutex gMu;
std::function<void(std::string_view)> gSink;
}  // namespace

void SetLogSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(gMu);
    gSink = std::move(sink);
}

void LogLine(std::string_view line) {
    // Copying the sink lets a sink that calls SetLogSink or LogLine run without deadlocking on
    // gMu.
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(gMu);
        sink = gSink;
    }
    if (sink) sink(line);
}

}  // namespace ovrin::dns
