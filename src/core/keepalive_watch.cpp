/*
 * Routes system resume events to the App's OnResumeEvent and returns the watcher's stop operation.
 */
#include "core/keepalive_watch.h"

#include "core/app.h"

namespace ovrin::core {

std::function<void()> StartKeepAliveWatch(App* app, session::ResumeSource source) {
    if (!app) return [] {};
    return session::WatchResumeEvents([app] { app->OnResumeEvent(); }, source);
}

}  // namespace ovrin::core
