// The App's side of system-proxy cleanup: connecting session control to
// the application log and the data directory, the uninstall cleanup
// (--cleanup) and the proxy watcher (--proxy-watch).
#pragma once

#include <cstdint>

#include "core/paths.h"

namespace ovrin::core {

// The libraries' log lines (resolver, session control) go to the
// application log; natively the stand-in of the system proxy lives in the
// data directory.
void connectSessionControl(const Paths& paths);

// --cleanup: clears a system proxy of ours (logged to app.log), then
// disables the system proxy whoever set it. Stops nothing, deletes nothing.
void CleanupForUninstall();

// --proxy-watch <pid>: waits for the client to end, then clears the system
// proxy when it is ours. Logs nothing.
void RunProxyWatchMode(int64_t pid);

}  // namespace ovrin::core
