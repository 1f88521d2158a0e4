// The process entry's keep-alive: resume events from the system reach the
// App's recovery until the returned stop operation runs (before the App
// ends).
#pragma once

#include <functional>

#include "session/resume_watch.h"

namespace ovrin::core {

class App;

// With no App, an operation that does nothing.
std::function<void()> StartKeepAliveWatch(App* app,
                                          session::ResumeSource source = session::ResumeSource::Preferred);

}  // namespace ovrin::core
