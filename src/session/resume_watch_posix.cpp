// No suspend/resume notification reaches a native build: the watch is off.
#include "base/log_sink.h"
#include "session/resume_watch.h"

namespace ovrin::session {

std::function<void()> WatchResumeEvents(std::function<void()>, ResumeSource) {
    Logf("keep-alive: suspend/resume watch unavailable: %v", "no power notifications on this platform");
    return [] {};
}

}  // namespace ovrin::session
