#include "session/proxy_watchdog.h"

#include <atomic>
#include <thread>

#include "base/duration.h"
#include "base/log_sink.h"
#include "platform/platform.h"
#include "session/system_proxy.h"

namespace ovrin::session {

// Starts `exe --proxy-watch <pid>` detached from us; platform files.
Status startWatcherProcess(const std::string& exe, long selfPID);
long currentProcessID();

namespace {
std::atomic<bool> watcherStarted{false};
}

void StartProxyWatchdog() {
    if (watcherStarted.exchange(true)) return;
    auto exe = platform::ExecutablePath();
    if (!exe || exe->empty()) {
        watcherStarted = false;
        Logf("proxy-watch: executable: %v", exe ? Error::New("empty path") : exe.error());
        return;
    }
    if (auto st = startWatcherProcess(*exe, currentProcessID()); !st) {
        watcherStarted = false;
        Logf("proxy-watch: start: %v", st.error());
    }
}

void RunProxyWatch(long pid) {
    if (pid <= 0) return;
    // The client started this watcher, so it is the older of the two.
    if (!waitForProcessExit(pid, true)) return;
    // The client's own teardown may still be finishing its last write.
    std::this_thread::sleep_for(200ms);
    auto state = GetSystemProxy();
    if (state && state->enabled && isOurProxyServer(state->server)) (void)SetSystemProxy(false, "", "");
}

void ClearSystemProxyForUninstall() {
    CleanupStaleSystemProxy();
    (void)SetSystemProxy(false, "", "");
}

}  // namespace ovrin::session
