// The running session: connect, the stops (user, exit, forced), the live
// rebuild of a running core and the user's live changes, the rule-set
// refresh after a connect, and the App's own shutdown.
#include <thread>

#include "base/fileio.h"
#include "base/scope_exit.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/ruleset_dir.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/app_state_lock.h"
#include "core/ruleset_download.h"
#include "core/rulesets.h"
#include "core/start_errors.h"
#include "dns/node_dns_disk_cache.h"
#include "dns/node_host_rewrite.h"
#include "dns/refresh_queue.h"
#include "locale/locale.h"
#include "session/clash_api.h"
#include "session/core_runner.h"
#include "session/port_reclaim.h"
#include "session/system_proxy.h"
#include "session/system_proxy_store.h"

namespace ovrin::core {

using namespace std::chrono_literals;

namespace {

constexpr auto kWarmWait = 60s;
constexpr auto kCoreStopTimeout = 3s;
constexpr auto kExitCoreStopTimeout = 8s;
constexpr auto kMixedReadyTimeout = 8s;
constexpr auto kControlAPIReadyTimeout = 5s;
constexpr auto kApplyLockWait = 3s;
constexpr auto kApplyLockPoll = 50ms;
constexpr auto kRuleSetRefreshDelay = 5s;
// An empty JSON object: the blanked configuration holds no secret.
constexpr std::string_view kBlankConfig = "{}\n";

Error pairWith(std::string_view english, std::string_view chinese, const Error& cause) {
    return Errorf("%s: %w", locale::tr(english, chinese), cause);
}

}  // namespace

const Error& ErrConnectInProgress() {
    static const Error e = Error::New("connect already in progress");
    return e;
}

Status App::Connect() {
    auto r = connect(true, false);
    if (!r) return Fail(r.error());
    return {};
}

Result<std::string> App::ConnectWithPortReclaim(bool allowForeign) { return connect(true, allowForeign); }

Status App::writeSystemProxy(bool enable, std::string_view bypass) {
    std::lock_guard lock(proxyMu);
    return session::setSystemProxyIn(*deps_.proxyStore, enable, enable ? kProxyServer : "", bypass);
}

bool App::stillWantsSession() {
    std::lock_guard lock(mu);
    return wantConnected && !exiting;
}

Result<std::string> App::connect(bool userInitiated, bool allowForeign) {
    bool idle = false;
    // Only one connect runs at a time: a second caller fails at once with ErrConnectInProgress
    // instead of waiting, and the ScopeExit clears the flag on every return path.
    if (!connectInFlight.compare_exchange_strong(idle, true)) return Fail(ErrConnectInProgress());
    ScopeExit clearInFlight{[this] { connectInFlight = false; }};
    return connectClaimed(userInitiated, allowForeign);
}

Result<std::string> App::connectClaimed(bool userInitiated, bool allowForeign) {
    // While exiting, a connect returns an empty notice and no error.
    if (exiting) return std::string();

    if (auto st = paths_->WaitWarm(kWarmWait); !st) return Fail(Errorf("rulesets: %w", st.error()));
    std::string modeNow;
    {
        std::lock_guard lock(mu);
        modeNow = mode;
    }
    if (auto st = PrepareRuleSetsForRuleMode(*paths_, modeNow); !st) return Fail(formatStartError(st.error()));

    std::string nodeNoted, modeNoted, bypass, dnsSummary, secret;
    {
        StateLock lock(*this);
        // A connect not started by the user is dropped once the user no longer wants a session,
        // and any connect is dropped when a core is already running; both return an empty notice.
        if ((!userInitiated && !wantConnected) || running) return std::string();
        if (TrimSpace(subscription).empty()) return Fail("no subscription: import a sing-box JSON profile first");
        // Each connect gets a fresh control API secret, which goes into the config built next and
        // is copied out below for the API client.
        auto newSecret = newClashAPISecret();
        if (!newSecret) return Fail(Errorf("clash api secret: %w", newSecret.error()));
        clashSecret = *newSecret;
        auto built = buildRuntimeConfigUnlocked(true);
        if (!built) {
            AppLogf("connect build failed: %v", built.error());
            if (built.error().is(dns::errSelectedNodeDNSUnavailable())) {
                return Fail(formatStartError(Error::New(locale::tr(
                    "Cannot resolve the node address. Your network may be unavailable—try mobile data or another Wi‑Fi, then connect again.",
                    "无法解析节点地址，可能是当前网络不可用。请改用移动数据或更换 Wi‑Fi 后再连接。"))));
            }
            return Fail(Errorf("build config: %w", built.error()));
        }
        if (auto st = atomicWriteFile(paths_->ActiveConfig, built->JSON, 0644); !st)
            return Fail(Errorf("write active config: %w", st.error()));
        node = built->SelectedTag;
        (void)saveSettingsUnlocked();
        nodeNoted = node;
        modeNoted = mode;
        bypass = session::EffectiveProxyBypass(mode, proxyBypass);
        dnsSummary = config::DNSSummary(&*built);
        secret = Trimmed(clashSecret);
    }

    session::CoreRunner& runner = *deps_.runner;
    // A core left from an earlier attempt is stopped before the ports are reclaimed; a failed stop
    // is ignored.
    if (runner.IsRunning()) (void)runner.Stop(kCoreStopTimeout);
    if (exiting) return std::string();

    std::vector<session::PortOccupant> consented;
    if (allowForeign) {
        std::lock_guard lock(mu);
        consented = portPromptShown;
    }
    auto notice = session::reclaimPortsForStart(consented, *deps_.portTools);
    {
        // What the user is asked about now is all a later consent covers.
        std::lock_guard lock(mu);
        const auto* asked = notice ? nullptr : notice.error().as<session::PortReclaimNeedConfirmError>();
        // The occupants are remembered only after a user-initiated connect that was asked to
        // confirm; any other outcome clears them, so a later allowForeign connect consents to
        // exactly what the user was last shown.
        portPromptShown = asked && userInitiated ? asked->Occupants : std::vector<session::PortOccupant>{};
    }
    if (!notice) {
        AppLogf("connect port reclaim failed: %v", notice.error());
        if (!userInitiated) {
            // Without the user, a request to confirm becomes a port-busy error that names the
            // first occupant.
            const auto* need = notice.error().as<session::PortReclaimNeedConfirmError>();
            if (need && !need->Occupants.empty()) {
                const auto& first = need->Occupants.front();
                return Fail(formatStartError(session::MakePortBusyError({first.Port, first.Name, first.PID})));
            }
        }
        return Fail(notice.error());
    }

    if (auto st = runner.Start(paths_->ActiveConfig, paths_->SingBoxLog, ""); !st) {
        AppLogf("connect start failed: %v", st.error());
        stopSessionKeepingIntent();
        return Fail(formatStartError(pairWith("Could not start the proxy core", "无法启动代理核心", st.error())));
    }

    // The port and API waits end early when the App exits, the core dies, or a non-user connect
    // loses the user's intent.
    auto alive = [&] { return !exiting && runner.IsRunning() && (userInitiated || WantConnected()); };
    if (auto st = waitTCPReady(kLoopbackHost, kMixedPort, kMixedReadyTimeout, alive); !st) {
        AppLogf("connect mixed not ready: %v", st.error());
        stopSessionKeepingIntent();
        return Fail(formatStartError(st.error()));
    }

    auto [apiCtx, apiCancel] = lifeCtx.withTimeout(kControlAPIReadyTimeout);
    ScopeExit cancelAPI{apiCancel};
    session::ClashAPI api{.Secret = secret};
    if (auto st = api.WaitReady(apiCtx); !st) {
        AppLogf("connect clash api not ready: %v", st.error());
        stopSessionKeepingIntent();
        return Fail(formatStartError(pairWith("The proxy core started, but the control API is not ready",
                                              "代理核心已启动，但控制接口未就绪", st.error())));
    }
    (void)api.SelectProxy(apiCtx, session::kSelectorTag, nodeNoted);

    // The flush runs before the lock is taken so that nothing waits on it.
    session::flushDNSCacheWithSecret(secret);
    uint64_t epoch;
    {
        StateLock lock(*this);
        // Checked again after the waits: a disconnect or exit during start-up stops the core here
        // and the connect ends without an error.
        if (exiting || !(userInitiated || wantConnected)) {
            forceStopUnlocked();
            lock.unlock();
            notifyRunningChanged(false);
            AppLogf("connect cancelled: user disconnected during keep-alive");
            return std::string();
        }
        running = true;
        // endSessionUnlocked bumps sessionEpoch on every disconnect, so a value different from
        // this snapshot means a disconnect happened after this point.
        epoch = sessionEpoch;
        ++sessionStarts;
    }
    // A disconnect from here on has already cleared the session; whatever
    // this connect wrote to the system proxy after it must go again.
    auto disconnectedSince = [&] {
        std::lock_guard lock(mu);
        return sessionEpoch != epoch;
    };
    if (disconnectedSince()) return std::string();
    // The system proxy is written between two epoch checks; a disconnect that lands in between is
    // undone by turning the proxy off again.
    if (auto st = writeSystemProxy(true, bypass); !st) {
        AppLogf("connect system proxy failed: %v", st.error());
        stopSessionKeepingIntent();
        return Fail(formatStartError(pairWith("Could not enable the system proxy", "无法开启系统代理", st.error())));
    }
    if (disconnectedSince()) {
        (void)writeSystemProxy(false, "");
        return std::string();
    }
    deps_.startWatchdog();
    {
        StateLock lock(*this);
        // Rechecked under the state lock so that wantConnected is set only for a session that is
        // still current.
        if (sessionEpoch != epoch) {
            lock.unlock();
            (void)writeSystemProxy(false, "");
            return std::string();
        }
        if (userInitiated) setWantConnectedUnlocked(true);
    }
    AppLogf("connect ok node=%s mode=%s %s", nodeNoted, modeNoted, dnsSummary);
    notifyRunningChanged(true);
    if (disconnectedSince()) notifyRunningChanged(false);  // the disconnect's false may have come first
    scheduleRuleSetRefreshAfterConnect();
    // The notice from the port reclaim is the successful result.
    return *notice;
}

Result<config::BuildResult> App::buildRuntimeConfigUnlocked(bool freshSelected) {
    // Without a resolver set on the App, the package resolver is used.
    auto resolver = nodeResolver ? nodeResolver : dns::PackageHostResolver();
    auto rewritten = dns::prepareSubscriptionForBuild(lifeCtx, subscription, node, resolver, true, freshSelected, true);
    if (!rewritten) return Fail(Errorf("resolve node hostnames: %w", rewritten.error()));
    // The rewritten copy is kept apart from the stored subscription, which stays as the user
    // imported it.
    runtimeSubscription = std::move(*rewritten);
    return config::Build(node, mode, runtimeSubscription, clashSecret, paths_->RuleSetDir, ipv6LeakProtection,
                         customProxyDomains, customDirectDomains);
}

void App::cancelRemainingResolutionUnlocked() {
    // The generation rises even when no cancel is stored, so work tagged with the old generation
    // can be told apart from newer work.
    ++remainingGeneration;
    if (remainingCancel) {
        remainingCancel();
        remainingCancel = nullptr;
    }
}

// Unlike endSessionUnlocked, sessionEpoch and wantConnected are left alone, so the user's intent
// survives a failed start; the core and the system proxy are stopped here while the state lock is
// held.
void App::forceStopUnlocked() {
    cancelRemainingResolutionUnlocked();
    ++nodeDNSRefreshGeneration;
    runtimeSubscription.clear();
    (void)writeSystemProxy(false, "");
    (void)deps_.runner->Stop(kCoreStopTimeout);
    running = false;
    clashSecret.clear();
    (void)atomicWriteFile(paths_->ActiveConfig, kBlankConfig, 0644);
}

void App::stopSessionKeepingIntent() {
    {
        StateLock lock(*this);
        forceStopUnlocked();
    }
    notifyRunningChanged(false);
}

// Ends the user's session state under the lock; the caller tells the
// callback and stops the core.
App::EndedSession App::endSessionUnlocked() {
    // Cancels the remaining resolution and moves the DNS refresh generation on, the same first
    // steps as forceStopUnlocked.
    cancelRemainingResolutionUnlocked();
    ++nodeDNSRefreshGeneration;
    ++sessionEpoch;
    // latencyMu is taken here while the state lock is held.
    CancelLatencyTest();
    // The runner generation and the start count let the deferred finish stop only this core and
    // clear the proxy only if no newer session has started.
    EndedSession ended{running, deps_.runner->Generation(), sessionStarts};
    running = false;
    clashSecret.clear();
    return ended;
}

void App::blankActiveConfig() {
    StateLock lock(*this);
    runtimeSubscription.clear();
    (void)atomicWriteFile(paths_->ActiveConfig, kBlankConfig, 0644);
}

Status App::Disconnect() {
    AppLogf("disconnect");
    EndedSession ended;
    {
        StateLock lock(*this);
        setWantConnectedUnlocked(false);
        ended = endSessionUnlocked();
        // The calibration context is replaced only when one exists, under the life context, so
        // that calibration after a reconnect has a live context again.
        if (dnsCalibrationCancel) {
            dnsCalibrationCancel();
            auto [ctx, cancel] = lifeCtx.withCancel();
            dnsCalibrationCtx = ctx;
            dnsCalibrationCancel = cancel;
        }
    }
    if (ended.wasRunning) notifyRunningChanged(false);
    blankActiveConfig();

    auto finish = [this, ended] {
        {
            // A session started after this disconnect owns the proxy now.
            std::lock_guard lock(proxyMu);
            // Checked under proxyMu, which writeSystemProxy also takes, so a newer connect's proxy
            // write cannot be undone by this one.
            if (sessionStarts == ended.starts) {
                auto st = session::setSystemProxyIn(*deps_.proxyStore, false, "", "");
                if (!st) AppLogf("disconnect: clear system proxy: %v", st.error());
            }
        }
        if (ended.wasRunning) {
            if (auto st = deps_.runner->StopGeneration(ended.coreGeneration, kCoreStopTimeout); !st)
                AppLogf("disconnect: core stop: %v", st.error());
        }
        // Taking and at once releasing the apply lock waits, for up to 3 s, for a restart in
        // flight to finish; nothing runs while it is held.
        if (acquireDNSApplyLockForDisconnect()) nodeDNSApplyMu.unlock();
        AppLogf("disconnect: core stopped");
    };
    // While shutting down no worker starts: the caller waits instead.
    if (!workers->start(finish)) finish();
    return {};
}

Status App::DisconnectForExit() {
    AppLogf("disconnect for process exit (keep session intent)");
    // Set first so that connects and refreshes in flight see it and return early.
    exiting = true;
    if (auto st = writeSystemProxy(false, ""); !st) AppLogf("exit teardown: clear system proxy: %v", st.error());
    EndedSession ended;
    {
        StateLock lock(*this);
        ended = endSessionUnlocked();
        // Unlike Disconnect, wantConnected is not cleared and no new calibration context is made.
        if (dnsCalibrationCancel) dnsCalibrationCancel();
    }
    if (ended.wasRunning) notifyRunningChanged(false);
    blankActiveConfig();
    // A restart in flight finishes (or gives up) before the core goes, so
    // none is started behind the stop; any core the runner holds is ended.
    bool applyLocked = acquireDNSApplyLockForDisconnect();
    if (deps_.runner->IsRunning()) {
        if (auto st = deps_.runner->Stop(kExitCoreStopTimeout); !st) AppLogf("exit teardown: core stop: %v", st.error());
    }
    if (applyLocked) nodeDNSApplyMu.unlock();
    AppLogf("exit teardown: done");
    return {};
}

bool App::acquireDNSApplyLockForDisconnect() {
    // With a 3 s limit and a 50 ms poll this comes to about 60 tries before giving up.
    auto deadline = std::chrono::steady_clock::now() + kApplyLockWait;
    for (;;) {
        if (nodeDNSApplyMu.try_lock()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kApplyLockPoll);
    }
}

Status App::reconfigureRunning(bool freshSelected) {
    if (auto st = paths_->WaitWarm(kWarmWait); !st) return Fail(Errorf("rulesets: %w", st.error()));
    std::string modeNow;
    {
        std::lock_guard lock(mu);
        modeNow = mode;
    }
    if (auto st = PrepareRuleSetsForRuleMode(*paths_, modeNow); !st) return Fail(formatStartError(st.error()));

    std::string secret, bypass, modeNoted, dnsSummary;
    {
        StateLock lock(*this);
        // With no running session there is nothing to rebuild, and the call succeeds.
        if (!running) return {};
        if (TrimSpace(subscription).empty()) return Fail("no subscription");
        // An existing secret is reused; a new one is made only when it is empty.
        if (TrimSpace(clashSecret).empty()) {
            auto newSecret = newClashAPISecret();
            if (!newSecret) return Fail(Errorf("clash api secret: %w", newSecret.error()));
            clashSecret = *newSecret;
        }
        auto built = buildRuntimeConfigUnlocked(freshSelected);
        if (!built) return Fail(Errorf("build config: %w", built.error()));
        if (auto st = atomicWriteFile(paths_->ActiveConfig, built->JSON, 0644); !st)
            return Fail(formatStartError(st.error()));
        node = built->SelectedTag;
        secret = clashSecret;
        bypass = session::EffectiveProxyBypass(mode, proxyBypass);
        modeNoted = mode;
        dnsSummary = config::DNSSummary(&*built);
    }

    session::CoreRunner& runner = *deps_.runner;
    (void)runner.Stop(kCoreStopTimeout);
    if (!stillWantsSession()) return {};
    if (auto st = session::ensurePortsFreeForStart(*deps_.portTools); !st) {
        stopSessionKeepingIntent();
        return Fail(st.error());
    }
    if (auto st = runner.Start(paths_->ActiveConfig, paths_->SingBoxLog, ""); !st) {
        stopSessionKeepingIntent();
        return Fail(formatStartError(pairWith("Could not restart the proxy core", "无法重启代理核心", st.error())));
    }
    auto alive = [&] { return runner.IsRunning() && stillWantsSession(); };
    if (auto st = waitTCPReady(kLoopbackHost, kMixedPort, kMixedReadyTimeout, alive); !st) {
        stopSessionKeepingIntent();
        return Fail(formatStartError(st.error()));
    }
    // A disconnect cancels the calibration context, which ends this wait.
    Context calibration = Context::Background();
    {
        std::lock_guard lock(mu);
        calibration = dnsCalibrationCtx;
    }
    auto [apiCtx, apiCancel] = calibration.withTimeout(kControlAPIReadyTimeout);
    ScopeExit cancelAPI{apiCancel};
    session::ClashAPI api{.Secret = Trimmed(secret)};
    if (auto st = api.WaitReady(apiCtx); !st) {
        stopSessionKeepingIntent();
        return Fail(formatStartError(st.error()));
    }

    std::string nodeNow;
    {
        StateLock lock(*this);
        // clashSecret differs when a disconnect cleared it or another connect replaced it; this
        // session is then stale and is stopped.
        if (!running || !wantConnected || exiting || clashSecret != secret) {
            forceStopUnlocked();
            lock.unlock();
            notifyRunningChanged(false);
            return {};
        }
        nodeNow = node;
    }
    // The node selection runs under the life context, not the calibration one.
    auto [selectCtx, selectCancel] = lifeCtx.withTimeout(kControlAPIReadyTimeout);
    ScopeExit cancelSelect{selectCancel};
    (void)api.SelectProxy(selectCtx, session::kSelectorTag, nodeNow);
    session::flushDNSCacheWithSecret(Trimmed(secret));
    AppLogf("reconfigure ok node=%s mode=%s %s", nodeNow, modeNoted, dnsSummary);

    // Intent is checked before and after the proxy write; losing it at either point stops the
    // session instead of leaving a proxy behind.
    if (stillWantsSession()) {
        if (auto st = writeSystemProxy(true, bypass); !st) {
            stopSessionKeepingIntent();
            return Fail(formatStartError(
                pairWith("Could not update the system proxy bypass list", "无法更新系统代理绕过列表", st.error())));
        }
        if (stillWantsSession()) return {};
    }
    stopSessionKeepingIntent();
    return {};
}

// The new value is applied under the state lock and the running core is rebuilt while
// nodeDNSApplyMu is held. On success store() persists the value. On failure restoreOld() puts the
// old value back and the session is rebuilt or reconnected.
Status App::changeLive(const LiveChange& change) {
    {
        StateLock lock(*this);
        if (!running) {
            lock.unlock();
            // With no running core only the stored setting changes.
            change.store();
            return {};
        }
        change.setNew();
    }
    Status first;
    {
        std::lock_guard applyLock(nodeDNSApplyMu);
        first = reconfigureRunning(change.freshSelected);
    }
    if (first) {
        change.store();
        return {};
    }
    AppLogf(change.failLog, change.value, first.error());
    bool stillRunning;
    {
        StateLock lock(*this);
        change.restoreOld();
        stillRunning = running;
    }
    // The user left meanwhile: nothing to bring back, nothing to report.
    if (!stillWantsSession()) {
        (void)saveSettings();
        return {};
    }
    Status recovered;
    if (stillRunning) {
        std::lock_guard applyLock(nodeDNSApplyMu);
        recovered = reconfigureRunning(change.freshSelected);
    } else {
        recovered = Connect();
    }
    (void)saveSettings();
    // Even after a successful recovery the change itself failed, so its error is still returned.
    if (recovered) return Fail(formatStartError(first.error()));
    AppLogf(change.recoverLog, recovered.error());
    return Fail(formatStartError(Errorf("%w (recover failed: %v)", first.error(), recovered.error())));
}

Status App::SelectNode(std::string_view rawTag) {
    std::string tag = Trimmed(rawTag);
    if (tag.empty()) return Fail("empty node");
    auto tags = ProxyTags();
    if (!tags) return Fail(tags.error());
    // Only tags that are already in the subscription are accepted.
    if (!ContainsString(*tags, tag)) return Fail(Errorf("node not in subscription: %s", tag));
    // The lambdas capture previous by reference; changeLive calls them before it returns, so the
    // reference stays valid.
    std::string previous;
    return changeLive({
        .value = tag,
        .freshSelected = true,
        .failLog = "SelectNode failed tag=%s: %v",
        .recoverLog = "SelectNode recover after failure: %v",
        .setNew =
            [&] {
                previous = node;
                node = tag;
                // Resolution started for the old node is cancelled; store restarts it for the new
                // node when the core is running.
                cancelRemainingResolutionUnlocked();
            },
        .restoreOld = [&] { node = previous; },
        .store =
            [&] {
                SetNode(tag);
                StateLock lock(*this);
                if (running) startRemainingResolutionUnlocked();
            },
    });
}

Status App::ApplyMode(std::string_view rawMode) {
    // Anything but "global" (case and surrounding spaces ignored) becomes "rule": " Global " gives
    // "global", "direct" gives "rule".
    std::string next = ToLowerASCII(TrimSpace(rawMode)) == "global" ? "global" : "rule";
    std::string previous;
    return changeLive({
        .value = next,
        .freshSelected = false,
        .failLog = "ApplyMode failed mode=%s: %v",
        .recoverLog = "ApplyMode recover after failure: %v",
        .setNew =
            [&] {
                previous = mode;
                mode = next;
            },
        .restoreOld = [&] { mode = previous; },
        .store = [&] { SetMode(next); },
    });
}

Status App::ApplyIPv6LeakProtection(bool enabled) {
    bool previous = false;
    return changeLive({
        .value = enabled ? "true" : "false",
        .freshSelected = false,
        .failLog = "ApplyIPv6LeakProtection failed enabled=%v: %v",
        .recoverLog = "ApplyIPv6LeakProtection recover after failure: %v",
        .setNew =
            [&] {
                previous = ipv6LeakProtection;
                ipv6LeakProtection = enabled;
            },
        .restoreOld = [&] { ipv6LeakProtection = previous; },
        .store = [&] { SetIPv6LeakProtection(enabled); },
    });
}

void App::scheduleRuleSetRefreshAfterConnect() {
    std::lock_guard lock(mu);
    // A new connect replaces a pending timer, so at most one refresh is waiting.
    if (ruleSetRefreshTimer) deps_.clock->cancel(ruleSetRefreshTimer);
    // The timer thread only hands off; the group refuses once shut down, so
    // the App is never touched after it.
    ruleSetRefreshTimer = deps_.clock->schedule(kRuleSetRefreshDelay, [this, group = workers] {
        group->start([this] { runRuleSetRefreshAfterConnect(); });
    });
}

void App::runRuleSetRefreshAfterConnect() {
    if (!Running() || exiting) return;
    // When critical rule-set files are missing, the refresh is forced.
    bool force = !config::MissingCriticalRuleSetFiles(paths_->RuleSetDir).empty();
    RuleSetRefreshOptions options;
    options.clock = deps_.clock;
    options.ctx = lifeCtx;
    auto changed = refreshRemoteRuleSetsIfNeeded(paths_->RuleSetDir, force, options);
    if (!changed) {
        AppLogf("ruleset refresh failed: %v", changed.error());
        return;
    }
    if (!*changed || !Running()) return;
    // If the apply lock is not free within 3 s, the new rule sets are not applied until a later
    // rebuild.
    if (!acquireDNSApplyLockForDisconnect()) {
        AppLogf("ruleset refresh skipped: disconnect in progress");
        return;
    }
    std::lock_guard applyLock(nodeDNSApplyMu, std::adopt_lock);
    // Checked again because a disconnect may have ended the session while this thread waited for
    // the lock.
    if (!Running()) return;
    if (auto st = reconfigureRunning(false); !st) {
        AppLogf("ruleset refresh reconfigure: %v", st.error());
    } else {
        AppLogf("ruleset refresh applied");
    }
}

bool App::Shutdown(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    exiting = true;
    // Once closed, the group starts no more workers; the life context is cancelled after that, so
    // waits in running work end early.
    workers->close();
    lifeCancel();
    cancelResumeRecovery();
    stopDNSRuntimeApplyWorker();
    {
        std::lock_guard lock(mu);
        if (ruleSetRefreshTimer) deps_.clock->cancel(ruleSetRefreshTimer);
        ruleSetRefreshTimer = 0;
        cancelRemainingResolutionUnlocked();
    }
    CancelLatencyTest();
    auto left = [&] {
        // The time left to the deadline, never negative, so each later wait shares one overall
        // limit.
        return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    bool idle = workers->waitIdle(left());
    while (connectInFlight && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // A connect still in flight after the deadline makes the result false.
    idle = idle && !connectInFlight;
    if (deps_.runner->IsRunning()) (void)deps_.runner->Stop(kCoreStopTimeout);
    // The process-wide work the App started ends with it: host refreshes
    // (then their last answers are saved at once, not 400 ms later when the
    // program may be gone) and the data folder's warm-up.
    idle = dns::DrainBackgroundRefreshes(left()) && idle;
    dns::flushNodeDNSCacheToDisk();
    // At least a moment: a warm-up already done is no reason to report false.
    auto warm = paths_->WaitWarm(std::max(left(), 1ms));
    // True only when the workers and connects finished, the background refreshes drained and the
    // warm-up did not time out; any other warm-up error does not count against the result.
    return (warm || !warm.error().is(ErrDataDirWarmupTimeout())) && idle;
}

}  // namespace ovrin::core
