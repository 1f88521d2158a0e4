/*
 * Builds the App and keeps its saved state. The constructor fills any empty session dependency
 * with the real one. NewAppWithPaths then loads preferences, the session intent and the stored
 * subscription under the state lock, starts the DNS warm-up and the apply trigger, and clears a
 * stale system proxy. Each setter changes one field under StateLock and saves preferences. A
 * failed save is logged while the new value stays in memory. The running-change callback is copied
 * under mu and called outside it.
 */
#include "core/app.h"

#include <thread>
#include <tuple>

#include "core/app_state_lock.h"

#include "base/fileio.h"
#include "base/strings.h"
#include "config/custom_domains.h"
#include "config/profile.h"
#include "core/app_log.h"
#include "core/proxy_cleanup.h"
#include "core/session_intent.h"
#include "dns/node_dns_disk_cache.h"
#include "platform/platform.h"
#include "session/core_runner.h"
#include "session/port_reclaim.h"
#include "session/proxy_watchdog.h"
#include "session/system_proxy.h"
#include "session/system_proxy_store.h"

namespace ovrin::core {

namespace {

// A setter's change stays in effect in memory when prefs.json cannot be
// written; the failure gets one log line.
void logSaveFailure(const Status& saved) {
    if (!saved) AppLogf("save settings: %v", saved.error());
}

}  // namespace

// Fails before any log path or directory is set up when the paths cannot be computed.
Result<std::unique_ptr<App>> App::NewApp() {
    auto paths = Paths::NewPaths();
    if (!paths) return Fail(paths.error());
    return NewAppWithPaths(*paths);
}

App::App(std::shared_ptr<Paths> paths, SessionDeps deps)
    : paths_(std::move(paths)), nodeResolver(dns::PackageHostResolver()), deps_(std::move(deps)) {
    // lifeCtx is the root that Shutdown cancels. dnsCalibrationCtx derives from it, so Shutdown
    // also ends calibration lookups, while dnsCalibrationCancel can end them alone.
    std::tie(lifeCtx, lifeCancel) = Context::Background().withCancel();
    auto [ctx, cancel] = lifeCtx.withCancel();
    dnsCalibrationCtx = ctx;
    dnsCalibrationCancel = cancel;
    // Only empty members are filled, so a test may inject any subset of the dependencies.
    if (!deps_.runner) {
        session::CoreRunnerPaths runnerPaths{paths_->AppDir, paths_->DataDir, paths_->RuntimeDir};
        deps_.runner = std::make_shared<session::sidecarCoreRunner>(runnerPaths, prepareCoreLog);
    }
    if (!deps_.portTools) deps_.portTools = &session::SystemPortTools();
    if (!deps_.proxyStore) deps_.proxyStore = &session::PlatformSystemProxyStore();
    if (!deps_.clock) deps_.clock = &Clock::System();
    if (!deps_.startWatchdog) deps_.startWatchdog = session::StartProxyWatchdog;
    // Gives the getters a first snapshot before any StateLock has run; no other thread can reach
    // the App yet, so mu is not taken.
    publishViewUnlocked();
}

// Shutdown returns false while a worker still runs, and destroying the App then is not allowed, so
// the wait repeats in one-minute steps.
App::~App() {
    // Every blocking step of the App's workers is bounded, so this ends.
    while (!Shutdown(std::chrono::minutes(1))) {
    }
}

Result<std::unique_ptr<App>> App::NewAppWithPaths(std::shared_ptr<Paths> paths, SessionDeps deps) {
    setAppLogPath(paths->AppLogPath);
    connectSessionControl(*paths);
    // A failure here returns before any App exists.
    if (auto st = paths->Ensure(); !st) return Fail(st.error());

    std::unique_ptr<App> app(new App(std::move(paths), std::move(deps)));
    {
        // Settings load before the subscription, because loading the subscription may replace a
        // stored node that is not in its tag list. Releasing the lock publishes the view with the
        // loaded values.
        StateLock lock(*app);
        app->loadSettingsUnlocked();
        app->wantConnected = readSessionIntent(app->paths_->DataDir);
        // A bad stored subscription is only logged; the App starts without one.
        if (auto st = app->loadSubscriptionUnlocked(); !st) AppLogf("load subscription: %v", st.error());
    }
    dns::SetNodeDNSCachePath(Trimmed(app->paths_->NodeDNSCachePath()));
    dns::LoadNodeDNSCacheFromDisk();
    // Copied under mu so the warm-up worker owns its string and never reads App fields.
    std::string stored;
    {
        std::lock_guard lock(app->mu);
        stored = app->subscription;
    }
    if (!stored.empty()) app->workers->start([stored] { dns::WarmSubscriptionNodeDNSIfNeeded(stored); });
    app->startDNSRuntimeApplyWorker();
    app->CleanupStaleState();
    return app;
}

void App::CleanupStaleState() { session::CleanupStaleSystemProxy(); }

void App::SetMode(std::string_view m) {
    StateLock lock(*this);
    // Example: " Global " becomes "global", while "direct", "" or any other text becomes "rule".
    mode = ToLowerASCII(TrimSpace(m)) == "global" ? "global" : "rule";
    logSaveFailure(saveSettingsUnlocked());
}

void App::SetNode(std::string_view n) {
    StateLock lock(*this);
    node = Trimmed(n);
    logSaveFailure(saveSettingsUnlocked());
}

void App::SetIPv6LeakProtection(bool on) {
    StateLock lock(*this);
    ipv6LeakProtection = on;
    logSaveFailure(saveSettingsUnlocked());
}

void App::SetAutoConnectOnLaunch(bool on) {
    StateLock lock(*this);
    autoConnectOnLaunch = on;
    logSaveFailure(saveSettingsUnlocked());
}

void App::SetLastSubscriptionURL(std::string_view url) {
    StateLock lock(*this);
    lastURL = Trimmed(url);
    logSaveFailure(saveSettingsUnlocked());
}

std::string App::SubscriptionPath() const { return paths_->SubscriptionStorePath(); }

void App::SetOnRunningChanged(std::function<void(bool)> callback) {
    std::lock_guard lock(mu);
    onRunningChanged = std::move(callback);
}

// Calling outside mu lets the callback use App methods that take mu without deadlocking.
void App::notifyRunningChanged(bool isRunning) {
    std::function<void(bool)> cb;
    {
        std::lock_guard lock(mu);
        cb = onRunningChanged;
    }
    if (cb) cb(isRunning);
}

void App::setWantConnectedUnlocked(bool want) {
    // An unchanged intent does not rewrite the intent file. On a write failure the new value stays
    // in memory and the failure is logged.
    if (want == wantConnected) return;
    wantConnected = want;
    if (auto st = writeSessionIntent(paths_->DataDir, want); !st) AppLogf("session intent save: %v", st.error());
}

// Caller holds mu. CaptureMode is always written empty.
Status App::saveSettingsUnlocked() {
    Settings s;
    s.Mode = mode;
    s.Node = node;
    s.CaptureMode.clear();
    s.LastSubscriptionURL = lastURL;
    s.AccountExpire = accountExpire;
    s.ProxyBypass = proxyBypass;
    s.LatencyTestTimeoutMs = latencyMs;
    s.AutoConnectOnLaunch = autoConnectOnLaunch;
    s.IPv6LeakProtection = ipv6LeakProtection;
    s.CustomProxyDomains = customProxyDomains;
    s.CustomDirectDomains = customDirectDomains;
    return atomicWriteFile(paths_->SettingsPath, encodeSettings(s), 0644);
}

Status App::saveSettings() {
    std::lock_guard lock(mu);
    return saveSettingsUnlocked();
}

void App::loadSettingsUnlocked() {
    // A load error is only logged, and the fields take whatever Settings came back with it.
    auto [s, err] = loadSettings(paths_->SettingsPath);
    if (err) AppLogf("load settings: %v", *err);
    mode = s.Mode;
    node = s.Node;
    lastURL = s.LastSubscriptionURL;
    accountExpire = s.AccountExpire;
    proxyBypass = s.ProxyBypass;
    latencyMs = s.LatencyTestTimeoutMs;
    autoConnectOnLaunch = s.AutoConnectOnLaunch;
    ipv6LeakProtection = s.IPv6LeakProtection;
    // Both lists go to the normalizer together, so it sees them at once.
    auto lists = config::normalizeCustomRoutingLists(s.CustomDirectDomains, s.CustomProxyDomains);
    customDirectDomains = std::move(lists.direct);
    customProxyDomains = std::move(lists.proxy);
}

// A missing file or a whitespace-only one means no subscription, not an error. An invalid profile,
// or one with no tags, fails and leaves subscription, hintServers, proxyTags and node untouched.
Status App::loadSubscriptionUnlocked() {
    auto text = ReadFileText(paths_->SubscriptionStorePath());
    if (!text) {
        if (text.error().is(ErrFileNotFound())) return {};
        return Fail(text.error());
    }
    std::string trimmed = Trimmed(*text);
    if (trimmed.empty()) return {};
    auto tags = config::ListProxyTags(trimmed);
    if (!tags) return Fail(Errorf("stored subscription invalid: %w", tags.error()));
    if (tags->empty()) return Fail("stored subscription has no usable proxy nodes");
    subscription = std::move(trimmed);
    hintServers = std::make_shared<dns::HintServers>(dns::hintServersByTag(subscription));
    proxyTags = *tags;
    // Example: node "b" with tags {a, c} becomes "a"; node "c" stays.
    if (node.empty() || !ContainsString(proxyTags, node)) node = proxyTags.front();
    return {};
}

void App::persistSubscriptionUnlocked() {
    std::string path = paths_->SubscriptionStorePath();
    // An empty subscription removes the store file. Write and remove failures are ignored.
    if (!subscription.empty()) {
        (void)atomicWriteFile(path, subscription, 0644);
    } else {
        (void)RemoveFile(path);
    }
}

// A RandomBytes failure is passed on, and no secret is produced.
Result<std::string> newClashAPISecret() {
    auto bytes = platform::RandomBytes(16);
    if (!bytes) return Fail(bytes.error());
    return HexLower(bytes->data(), bytes->size());
}

}  // namespace ovrin::core
