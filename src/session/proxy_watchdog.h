// The background copy of our executable (--proxy-watch <pid>) that clears
// our system proxy when the client dies without its teardown, and the
// system-proxy part of the uninstall cleanup (--cleanup).
#pragma once

#include "base/error.h"

namespace ovrin::session {

// Starts the watcher for this process, at most once per process; a failed
// start is logged and tried again by the next call.
void StartProxyWatchdog();

// The body of --proxy-watch: waits for `pid` to end, then clears the
// system proxy when it is ours. Ids of 0 or less return at once.
void RunProxyWatch(long pid);

// Waits until the process has ended. A process that no longer exists has
// ended. With `startedBeforeUs` (the process started this one), an id that
// now names a process younger than this one has been handed out again, so
// the process meant has ended too: Windows, and Wine at once, reuse ids.
Status waitForProcessExit(long pid, bool startedBeforeUs = false);

// The system-proxy part of --cleanup: clears ours (logged), then disables
// the system proxy whoever set it.
void ClearSystemProxyForUninstall();

}  // namespace ovrin::session
