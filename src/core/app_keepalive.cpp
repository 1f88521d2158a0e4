// Keep-alive after the computer wakes: the coalescing of resume events and
// the recovery that checks the session the user wants and repairs it.
#include "base/scope_exit.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/app_log.h"
#include "net/socket.h"
#include "session/clash_api.h"
#include "session/core_runner.h"
#include "session/system_proxy.h"
#include "session/system_proxy_store.h"

namespace ovrin::core {

using namespace std::chrono_literals;

namespace {

// The network needs a moment after a wake before checks mean anything.
constexpr auto kResumeSettle = 3s;
// Three attempts with a pause only between them: at most two 2 s pauses.
constexpr int kReconnectAttempts = 3;
constexpr auto kReconnectPause = 2s;
// Up to two probes of 2.5 s each with 400 ms between them, so an unreachable control plane costs
// about 5.4 s.
constexpr auto kControlPlaneTry = 2500ms;
constexpr auto kControlPlaneRetryPause = 400ms;
constexpr auto kMixedPortDial = 250ms;

}  // namespace

// Idle schedules one recovery. Waiting ignores the event. Recovering marks it pending, so another
// recovery follows.
void App::OnResumeEvent() {
    if (exiting) return;
    std::lock_guard lock(resume->mu);
    switch (resume->phase) {
    case ResumePhase::Idle:
        resume->phase = ResumePhase::Waiting;
        scheduleResumeRecoveryUnlocked();
        break;
    case ResumePhase::Waiting:
        break;  // one wake often brings two events; the waiting recovery covers both
    case ResumePhase::Recovering:
        resume->pending = true;  // what it found may be stale already
        break;
    }
}

void App::scheduleResumeRecoveryUnlocked() {
    // The timer thread only hands off; after the App's shutdown the group
    // refuses, and the state (not the App) takes the refusal.
    resume->timer = deps_.clock->schedule(kResumeSettle, [this, group = workers, state = resume] {
        // After Shutdown the group refuses. The captured state, which outlives the App, then goes
        // back to Idle so later events can schedule again.
        if (group->start([this] { runResumeRecoveries(); })) return;
        std::lock_guard lock(state->mu);
        state->phase = ResumePhase::Idle;
        state->pending = false;
    });
}

void App::runResumeRecoveries() {
    {
        std::lock_guard lock(resume->mu);
        // Set before the check runs, so events arriving during it set pending instead of
        // scheduling a second recovery.
        resume->phase = ResumePhase::Recovering;
    }
    RecoverAfterResume();
    std::lock_guard lock(resume->mu);
    if (resume->pending && !exiting) {
        resume->pending = false;
        resume->phase = ResumePhase::Waiting;
        scheduleResumeRecoveryUnlocked();
    } else {
        resume->pending = false;
        resume->phase = ResumePhase::Idle;
    }
}

void App::cancelResumeRecovery() {
    std::lock_guard lock(resume->mu);
    // Only a Waiting timer that the clock actually cancelled returns to Idle. A timer that already
    // fired is settled by its callback or by runResumeRecoveries.
    if (resume->phase == ResumePhase::Waiting && deps_.clock->cancel(resume->timer)) resume->phase = ResumePhase::Idle;
    resume->pending = false;
}

void App::RecoverAfterResume() {
    // keepAliveMu keeps recoveries one at a time and comes first in the lock order.
    std::lock_guard keepAlive(keepAliveMu);
    if (!WantConnected() || exiting) return;
    if (sessionHealthy()) {
        AppLogf("keep-alive: resume, session healthy");
        return;
    }
    // Core and port answer but the system proxy is not ours: only the proxy is rewritten. If that
    // fails, recovery falls through to the reconnect loop.
    if (coreAliveButProxyWrong()) {
        if (reassertSystemProxy()) {
            AppLogf("keep-alive: resume, reasserted system proxy");
            return;
        }
        AppLogf("keep-alive: resume, reassert proxy failed; full restart");
    }
    AppLogf("keep-alive: resume recovery (wantConnected)");
    for (int attempt = 1; attempt <= kReconnectAttempts; ++attempt) {
        // Each attempt checks again, because the user may have disconnected or the session may
        // have healed during the pause.
        if (!WantConnected() || exiting) return;
        if (sessionHealthy()) {
            AppLogf("keep-alive: session healthy before attempt=%d", attempt);
            return;
        }
        // The stop and the connect are one claimed unit: a user's connect
        // that holds the claim is never stopped under it.
        bool idle = false;
        // While a user's connect holds the claim, recovery gives up entirely rather than waiting
        // for it.
        if (!connectInFlight.compare_exchange_strong(idle, true)) {
            AppLogf("keep-alive: connect already in progress attempt=%d", attempt);
            return;
        }
        Result<std::string> connected;
        {
            // Releases the claim on every path, including the return after the stop.
            ScopeExit release{[this] { connectInFlight = false; }};
            stopSessionKeepingIntent();
            // The stop keeps the intent, so a false here means the user disconnected while the
            // stop ran.
            if (!WantConnected()) return;
            connected = connectClaimed(false, false);
        }
        if (connected) {
            AppLogf("keep-alive: reconnect ok attempt=%d", attempt);
            return;
        }
        AppLogf("keep-alive: reconnect failed attempt=%d: %v", attempt, connected.error());
        // A false SleepFor ends the recovery, so a cancelled lifeCtx stops the loop.
        if (attempt < kReconnectAttempts && !SleepFor(*deps_.clock, lifeCtx, kReconnectPause)) return;
    }
}

bool App::clashControlPlaneReachable() {
    std::string secret;
    {
        std::lock_guard lock(mu);
        if (!running) return false;
        secret = Trimmed(clashSecret);
    }
    // Without a secret the control plane is not queried and counts as unreachable.
    if (secret.empty()) return false;
    session::ClashAPI api{.Secret = secret};
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto [ctx, cancel] = lifeCtx.withTimeout(kControlPlaneTry);
        ScopeExit release{cancel};
        if (api.doRequest(ctx, "GET", "/version", nullptr, nullptr)) return true;
        // The pause comes only after the first failed try; a cancelled pause returns false.
        if (attempt == 0 && !lifeCtx.sleepFor(kControlPlaneRetryPause)) return false;
    }
    return false;
}

bool App::mixedPortAccepting() {
    // Only tests that the port accepts a connection; the connection is closed at once.
    auto conn = net::DialTCP(lifeCtx, kLoopbackHost, kMixedPort, kMixedPortDial);
    if (!conn) return false;
    conn->close();
    return true;
}

namespace {

bool systemProxyIsOurs(session::SystemProxyStore& store) {
    auto state = session::getSystemProxyFrom(store);
    return state && state->enabled && session::isOurProxyServer(state->server);
}

}  // namespace

// && short-circuits: when the runner reports no core, the network probes never run.
bool App::sessionHealthy() {
    return deps_.runner->IsRunning() && clashControlPlaneReachable() && mixedPortAccepting() &&
           systemProxyIsOurs(*deps_.proxyStore);
}

bool App::coreAliveButProxyWrong() {
    return clashControlPlaneReachable() && mixedPortAccepting() && !systemProxyIsOurs(*deps_.proxyStore);
}

Status App::reassertSystemProxy() {
    std::lock_guard lock(mu);
    // A cleared intent returns success without writing, so the caller treats the proxy as settled.
    if (!wantConnected) return {};
    return writeSystemProxy(true, session::EffectiveProxyBypass(mode, proxyBypass));
}

}  // namespace ovrin::core
