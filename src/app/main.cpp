// Process entry: picks the job from the command line and runs it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/modes.h"
#include "base/fileio.h"
#include "base/scope_exit.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/keepalive_watch.h"
#include "core/proxy_cleanup.h"
#include "core/version.h"
#if OVRIN_DEV_ENDPOINTS
#include "net/dev_endpoints_file.h"
#endif
#include "platform/platform.h"
#include "session/single_instance.h"
#include "ui/shell.h"

namespace {

using namespace ovrin;

int runDesktopClient() {
    auto instance = session::AcquireSingleInstance();
    if (!instance.first) {
        session::NotifyAlreadyRunning();
        return 0;
    }
    ScopeExit releaseInstance{instance.release};

#if OVRIN_DEV_ENDPOINTS
    // Before the App starts its first lookups; logged once the log exists.
    std::string devEndpointsFile;
    Result<bool> devEndpoints = false;
    if (auto exe = platform::ExecutablePath()) {
        devEndpointsFile = JoinPath(DirName(*exe), net::kDevEndpointsFileName);
        devEndpoints = net::LoadDevEndpointsFile(devEndpointsFile);
    }
#endif

    auto start = std::chrono::steady_clock::now();
    auto app = core::App::NewApp();
    if (!app) {
        std::fputs(Format("ovrinwin7: %v\n", app.error()).c_str(), stderr);
        return 1;
    }
    core::AppLogf("startup NewApp %s", RoundToMillis(std::chrono::steady_clock::now() - start));
#if OVRIN_DEV_ENDPOINTS
    if (!devEndpoints) core::AppLogf("%v (product endpoints in force)", devEndpoints.error());
    else if (*devEndpoints) core::AppLogf("dev endpoints from %s", devEndpointsFile);
#endif

    auto resumeSource = session::ResumeSource::Preferred;
#if OVRIN_DEV_ENDPOINTS
    // Wine never sleeps and may never call the newer registration back: a
    // test posts the power broadcast to the hidden window instead.
    if (platform::GetEnv("OVRIN_RESUME_WINDOW") == "1") resumeSource = session::ResumeSource::PowerBroadcastWindow;
#endif
    {
        // Stopped when the shell has ended, before the App's own shutdown.
        ScopeExit stopKeepAlive{core::StartKeepAliveWatch(app->get(), resumeSource)};
        try {
            ui::Run(**app);
        } catch (const std::exception& e) {
            core::AppLogf("process panic: %v", e.what());
            throw;
        } catch (...) {
            core::AppLogf("process panic: %v", "unknown exception");
            throw;
        }
    }
    // The App's workers (the disconnect teardown among them), its host
    // refreshes and the data warm-up end first. One that does not within
    // the limit keeps the App alive: the process ends around it instead of
    // freeing what it still uses.
    if (!(*app)->Shutdown(std::chrono::seconds(6))) {
        core::AppLogf("process exit: workers still running");
        (void)app->release();
    }
    core::AppLogf("process exit");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    app::Mode mode = app::parseMode(platform::CommandLineArgs(argc, argv));
    switch (mode.kind) {
        case app::ModeKind::Version:
            std::fputs((core::WindowTitle() + "\n").c_str(), stdout);
            std::fflush(stdout);
            return 0;
        case app::ModeKind::Cleanup:
            core::CleanupForUninstall();
            return 0;
        case app::ModeKind::ProxyWatch:
            core::RunProxyWatchMode(mode.watchPid);
            return 0;
        case app::ModeKind::Desktop:
            break;
    }
    int code = runDesktopClient();
    // Name lookups cannot be cancelled: a lookup thread the resolver let go
    // may still run. Ending here, without the static destructors, keeps
    // what it uses alive under it; every file is closed already.
    std::fflush(nullptr);
    std::_Exit(code);
}
