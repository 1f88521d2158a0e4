// The desktop shell's start-up and message loop: the Backend over the App,
// the executor over the window thread's queue, the controller, the main
// window, the tray, the wake-up by a second start, and the bounded wait
// for the workers when the loop has ended.
#include <optional>

#include "base/fileio.h"
#include "core/app.h"
#include "core/app_log.h"
#include "locale/locale.h"
#include "session/single_instance.h"
#include "ui/shell.h"
#include "ui/win32/main_window.h"

namespace ovrin::ui {

namespace {

using namespace win;

// A second start wakes this window through the activation signal, which
// the message loops wait on beside the messages while the shell runs.
class ActivateWatch {
public:
    explicit ActivateWatch(MainWindow& w) : wait_(session::OpenActivateWait()) {
        if (wait_) watchHandle(*wait_, [&w] { onSecondInstanceWake(w); });
    }
    ~ActivateWatch() {
        if (!wait_) return;
        unwatchHandle();
        session::CloseActivateWait(*wait_);
    }
    ActivateWatch(const ActivateWatch&) = delete;
    ActivateWatch& operator=(const ActivateWatch&) = delete;

private:
    std::optional<session::ActivateWait> wait_;
};

Status runShell(core::App* app) {
    if (!app) return Fail("walkui: nil app");
    locale::Init();
    if (auto st = initToolkit(); !st) return st;

    std::unique_ptr<Backend> bk = newCoreBackend(*app);
    // They end in the reverse order: the controller (its hand-backs stop
    // running), the window, then the executor, which joins the workers
    // that still use the Backend.
    Executor ex([](std::function<void()> f) { return postToWindowThread(std::move(f)); }, Clock::System());
    MainWindow w(*bk);
    ShellOptions options{
        .tr = translate,
        .log = [](const std::string& line) { core::AppLogf("%s", line); },
        .isConnectInProgress = [](const Error& e) { return e.is(core::ErrConnectInProgress()); },
    };
    ShellController ctl(*bk, w, ex, Clock::System(), std::move(options));
    w.ctl = &ctl;
    w.ex = &ex;

    if (auto st = buildMainWindow(w); !st) return st;
    int flagPx = scaleForDPI(18, w.mw->dpi());
    w.flagProvider = std::make_unique<FlagProvider>(JoinPath(bk->Paths().AppDir, "assets\\flags"), flagPx, flagPx);
    ActivateWatch activateWatch(w);
    ctl.start();

    w.mw->show();
    startMacAddressQuery(w);
    ex.postAfter(ShellTimings{}.traySetupDelay, [&w] {
        if (!w.ctl->state().exiting) (void)setupTray(w);  // the window works without it
    });
    runMessageLoop(w.mw->hwnd);
    ex.stop();
    if (!ex.waitIdle(ShellTimings{}.exitWait)) core::AppLogf("ui exit: workers still running after the wait");
    w.releaseResources();
    return {};
}

}  // namespace

void Run(core::App& app) {
    core::AppLogf("startup ui");
    if (auto st = runShell(&app); !st) core::AppLogf("walkui: %v", st.error());
}

}  // namespace ovrin::ui
