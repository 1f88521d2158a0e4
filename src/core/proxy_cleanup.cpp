/*
 * Sets up session control for the two cleanup modes. Each mode builds the paths and, on
 * non-Windows builds, points session control's system-proxy file at system_proxy.json in the data
 * directory before calling session control. Only the uninstall mode opens the application log and
 * sets the log sink first.
 */
#include "core/proxy_cleanup.h"

#include "base/fileio.h"
#include "base/log_sink.h"
#include "core/app_log.h"
#include "session/proxy_watchdog.h"
#include "session/system_proxy.h"

namespace ovrin::core {

namespace {

void useSystemProxyStore([[maybe_unused]] const Paths& paths) {
#ifndef _WIN32
    session::UseSystemProxyStandInFile(JoinPath(paths.DataDir, "system_proxy.json"));
#endif
}

}  // namespace

void connectSessionControl(const Paths& paths) {
    // One sink for every library below: the resolver's and session control's lines.
    SetLogSink([](std::string_view line) { AppLogf("%s", line); });
    useSystemProxyStore(paths);
}

void CleanupForUninstall() {
    auto paths = Paths::NewPaths();
    // If the paths cannot be built, the mode ends silently without touching the proxy.
    if (!paths) return;
    setAppLogPath((*paths)->AppLogPath);
    connectSessionControl(**paths);
    session::ClearSystemProxyForUninstall();
}

void RunProxyWatchMode(int64_t pid) {
    auto paths = Paths::NewPaths();
    if (!paths) return;
    useSystemProxyStore(**paths);
    session::RunProxyWatch(static_cast<long>(pid));
}

}  // namespace ovrin::core
