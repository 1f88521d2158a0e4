// App: the one state object of the application core. Every operation the
// desktop shell reaches is a method of it. Fields are guarded by `mu`
// except where noted. Lock order: keepAliveMu -> nodeDNSApplyMu -> mu ->
// inner locks (log, intent file, resolver cache, ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/worker_group.h"
#include "config/builder.h"
#include "config/custom_domains.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/subscription_update.h"
#include "dns/node_host_rewrite.h"
#include "dns/node_resolver.h"
#include "session/port_reclaim.h"

namespace ovrin::session {
class CoreRunner;
class SystemProxyStore;
}  // namespace ovrin::session

namespace ovrin::core {

// What the session reaches outside the process. Empty members take the
// real thing: the core beside the executable, the system's port tools and
// system proxy, the system clock, the proxy watchdog.
struct SessionDeps {
    std::shared_ptr<session::CoreRunner> runner;
    session::PortTools* portTools = nullptr;
    session::SystemProxyStore* proxyStore = nullptr;
    Clock* clock = nullptr;
    std::function<void()> startWatchdog;
};

// Steps of a latency test's preparation that the caller may show; each optional.
struct LatencyPrepareHooks {
    std::function<void()> OnPrepareStart;  // node host names are being refreshed
    std::function<void()> OnReloadStart;   // the refreshed addresses are applied, maybe reloading the core
    std::function<void()> OnTestingStart;  // the measurement starts
};

// "connect already in progress", tested by identity.
const Error& ErrConnectInProgress();

class App {
public:
    // Computes the paths from the executable and ProgramData, then as NewAppWithPaths.
    static Result<std::unique_ptr<App>> NewApp();
    // Builds the state for the given paths: log, directories, warm-up,
    // preferences, intent, stored subscription.
    static Result<std::unique_ptr<App>> NewAppWithPaths(std::shared_ptr<Paths> paths, SessionDeps deps = {});
    // Shutdown without limit.
    ~App();

    // Ends the App's own work before it is destroyed: no new worker starts,
    // pending timers are cancelled, lookups are cut short, and the workers
    // are awaited up to `limit`. A core the runner still reports is stopped.
    // The process-wide host refreshes are drained, the disk cache saved and
    // the data warm-up awaited. False when some worker was still running at
    // the limit; the App must then not be destroyed.
    bool Shutdown(std::chrono::milliseconds limit);

    // ---- Plain state ----
    bool Running() const;
    std::string Mode() const;
    std::string Node() const;
    bool IPv6LeakProtection() const;
    bool AutoConnectOnLaunch() const;
    bool WantConnected() const;
    std::string LastSubscriptionURL() const;
    std::string AccountExpire() const;
    const Paths& paths() const { return *paths_; }
    std::shared_ptr<Paths> sharedPaths() const { return paths_; }

    void SetMode(std::string_view mode);
    void SetNode(std::string_view node);
    void SetIPv6LeakProtection(bool on);
    void SetAutoConnectOnLaunch(bool on);
    void SetLastSubscriptionURL(std::string_view url);

    bool HasSubscription() const;
    Result<std::vector<std::string>> ProxyTags() const;
    std::string SubscriptionPath() const;

    void SetOnRunningChanged(std::function<void(bool)> callback);

    // ---- Subscription import and refresh ----
    // Fetches the link, stores the profile and remembers the link.
    Status ImportSubscriptionURL(std::string_view link);
    // Fetches the saved link again.
    SubscriptionUpdate RefreshSubscription();
    // Validates and stores a profile; the selected node stays when it is
    // still a node of the new profile, else the first node is selected.
    Status setSubscription(std::string_view profile);
    // Masked cached addresses of the stored subscription's nodes.
    std::map<std::string, std::string> MaskedCachedIPv4ByTag() const;
    std::string MaskedCachedIPv4ForTag(std::string_view tag) const;
    // The node-host resolver of this App (the process-wide one by default).
    std::shared_ptr<dns::HostResolver> NodeResolver() const;
    void SetNodeResolverForTest(std::shared_ptr<dns::HostResolver> resolver);

    // ---- Custom routing domains ----
    // Copies of the direct list and the proxy list, in that order.
    std::pair<std::vector<std::string>, std::vector<std::string>> CustomRoutingDomains() const;
    // Adds the domain in `input` to the proxy list (viaProxy) or the direct
    // list, moving it from the other one, and saves the settings. Errors: the
    // config::ErrCustomRouting* values, or the save failure (lists unchanged).
    Status AddCustomRoutingDomain(std::string_view input, bool viaProxy);
    // Removes `domain` (any case) from both lists and saves the settings.
    Status RemoveCustomRoutingDomain(std::string_view domain);

    // ---- Session control ----
    // Clears an enabled system proxy of ours that an earlier run left
    // behind; another program's proxy is left alone.
    void CleanupStaleState();

    // The user's connect; a notice of ended port holders is dropped.
    Status Connect();
    // The user's connect; `allowForeign` after the user agreed to end the
    // other programs that the last port prompt listed (holders that changed
    // since are asked about again). Returns the notice of what was ended.
    Result<std::string> ConnectWithPortReclaim(bool allowForeign);
    // Clears the intent and the session state at once; the system proxy and
    // the core are handled by a worker. Never fails.
    Status Disconnect();
    // Stops the session on the caller's thread, keeping the intent. Never fails.
    Status DisconnectForExit();
    // Live changes: stored only when not connected; a running core is
    // rebuilt and restarted, and on failure the previous value comes back.
    Status SelectNode(std::string_view tag);
    Status ApplyMode(std::string_view mode);
    Status ApplyIPv6LeakProtection(bool enabled);

    // ---- Latency test (app_latency.cpp) ----
    // True while connected: a test first refreshes node addresses and may reload the core.
    bool NeedsLatencyRoutePrepare() const;
    Result<std::map<std::string, int>> TestLatencies(int timeoutMs);
    // Measures every node through the running core. `onResult(tag, ms)` runs
    // on the calling thread, at most once per tag, as results arrive; 0
    // means no result. `timeoutMs` below 1 takes the setting. A newer test
    // or CancelLatencyTest ends this one, which then reports 0 for the nodes
    // it has not reported and returns without an error.
    Result<std::map<std::string, int>> TestLatenciesIncremental(
        int timeoutMs, const std::function<void(const std::string& tag, int ms)>& onResult,
        const LatencyPrepareHooks* hooks);
    void CancelLatencyTest();

    // ---- Keep-alive after a resume (app_keepalive.cpp) ----
    // A resume from sleep: one recovery runs 3 s later. Events before it
    // starts are covered by it; one during it runs another afterwards.
    void OnResumeEvent();
    // Checks the session the user wants and repairs it: nothing when
    // healthy, only the system proxy when the core is fine, else up to
    // three reconnects with the intent kept.
    void RecoverAfterResume();

    // ---- Background resolution and live DNS apply (app_dns_apply.cpp) ----
    // Requests a live DNS apply without waiting: requests coalesce into one
    // apply 300 ms (on the session clock) after the last of them. Does
    // nothing before NewApp has started the apply worker or after Shutdown.
    void scheduleDNSRuntimeApply();
    // Told the outcome of every scheduled apply that ran, on its worker.
    void SetOnScheduledDNSApplyForTest(std::function<void(DNSRescueOutcome)> observer);

private:
    explicit App(std::shared_ptr<Paths> paths, SessionDeps deps);

    // What the shell's getters read: published under `mu` whenever a lock of
    // StateLock ends, read under `viewMu` only, so a getter never waits for
    // work done under `mu` (name lookups, the core's stop).
    struct View {
        bool running = false;
        std::string mode, node, lastURL, accountExpire;
        bool ipv6LeakProtection = false, autoConnectOnLaunch = true, wantConnected = false;
        bool hasSubscription = false;
        std::vector<std::string> proxyTags;
        std::vector<std::string> customDirectDomains, customProxyDomains;
        std::shared_ptr<const dns::HintServers> hintServers;
        std::shared_ptr<dns::HostResolver> resolver;
    };
    class StateLock;
    std::shared_ptr<const View> currentView() const;
    void publishViewUnlocked();

    // Connect, stop and reconfigure (app_session.cpp).
    struct EndedSession {
        bool wasRunning = false;
        uint64_t coreGeneration = 0;
        uint64_t starts = 0;
    };
    // One live change of a setting: the closures run under the App lock,
    // except `store`, the saving setter.
    struct LiveChange {
        std::string value;
        bool freshSelected = false;
        const char* failLog;
        const char* recoverLog;
        std::function<void()> setNew, restoreOld, store;
    };
    Result<std::string> connect(bool userInitiated, bool allowForeign);
    // The connect itself, once the caller holds `connectInFlight`.
    Result<std::string> connectClaimed(bool userInitiated, bool allowForeign);
    Result<config::BuildResult> buildRuntimeConfigUnlocked(bool freshSelected);
    void forceStopUnlocked();
    void stopSessionKeepingIntent();
    EndedSession endSessionUnlocked();
    void blankActiveConfig();
    Status reconfigureRunning(bool freshSelected);
    Status changeLive(const LiveChange& change);
    bool acquireDNSApplyLockForDisconnect();
    void cancelRemainingResolutionUnlocked();
    bool stillWantsSession();
    // Every write of the system proxy goes through here, one at a time.
    Status writeSystemProxy(bool enable, std::string_view bypass);
    void scheduleRuleSetRefreshAfterConnect();
    void runRuleSetRefreshAfterConnect();
    Status reconfigureCustomRouting();
    DNSRescueOutcome applyRuntimeDNSFromCache(const Context& ctx, uint64_t generation, std::string_view label);
    DNSRescueOutcome refreshNodeDNSFromCache(uint64_t generation);
    void startRemainingResolutionUnlocked();
    void runRemainingResolution(const Context& ctx, uint64_t generation, const std::string& profile,
                                const std::string& selected, const std::shared_ptr<dns::HostResolver>& resolver);
    void startDNSRuntimeApplyWorker();
    void stopDNSRuntimeApplyWorker();
    void runScheduledDNSApply();

    // Latency test (app_latency.cpp).
    std::pair<Context, std::function<void()>> beginLatencyTestCtx();
    Status ensureRemainingRoutesForLatency(const Context& ctx, const LatencyPrepareHooks* hooks);
    Status lockNodeDNSApplyForLatency(const Context& ctx);

    // Keep-alive (app_keepalive.cpp).
    enum class ResumePhase { Idle, Waiting, Recovering };
    // Shared with the timer callback, which may run after the App is gone.
    struct ResumeState {
        std::mutex mu;
        ResumePhase phase = ResumePhase::Idle;
        bool pending = false;
        Clock::TimerID timer = 0;
    };
    void scheduleResumeRecoveryUnlocked();
    void runResumeRecoveries();
    bool sessionHealthy();
    bool coreAliveButProxyWrong();
    bool clashControlPlaneReachable();
    bool mixedPortAccepting();
    Status reassertSystemProxy();
    void cancelResumeRecovery();

    void notifyRunningChanged(bool running);
    SubscriptionUpdate applyFetchedSubscription(std::string_view link, bool rememberLink, bool rebuildWhenRunning);
    void forceWarmRescueHosts(std::string_view profile, std::string_view subscriptionURL);
    void setWantConnectedUnlocked(bool want);
    Status saveSettingsUnlocked();
    Status saveSettings();
    void loadSettingsUnlocked();
    Status storeCustomRoutingUnlocked(config::CustomRoutingLists lists);
    Status loadSubscriptionUnlocked();
    void persistSubscriptionUnlocked();

    mutable std::mutex mu;
    bool running = false;
    std::shared_ptr<Paths> paths_;
    std::string mode = "rule";
    std::string node;
    std::string subscription;
    // What the node list's address hints read from `subscription`, parsed
    // when it changes: the list asks once per node.
    std::shared_ptr<const dns::HintServers> hintServers = std::make_shared<dns::HintServers>();
    std::string proxyBypass;
    std::string lastURL;
    std::string accountExpire;
    int32_t latencyMs = 10000;
    std::string clashSecret;
    bool autoConnectOnLaunch = true;
    bool ipv6LeakProtection = false;
    std::vector<std::string> customProxyDomains;
    std::vector<std::string> customDirectDomains;
    bool wantConnected = false;
    std::function<void(bool)> onRunningChanged;
    std::vector<std::string> proxyTags;
    std::mutex keepAliveMu;
    std::string runtimeSubscription;
    std::shared_ptr<dns::HostResolver> nodeResolver;
    uint64_t nodeDNSRefreshGeneration = 0;
    Context dnsCalibrationCtx = Context::Background();
    std::function<void()> dnsCalibrationCancel;
    std::mutex nodeDNSApplyMu;
    std::atomic<bool> connectInFlight{false};

    // Session control.
    SessionDeps deps_;
    // Bumped by every disconnect: a connect that sees it move after it
    // marked the session running leaves the system proxy alone.
    uint64_t sessionEpoch = 0;
    // Sessions marked running so far; read by the disconnect worker without
    // the App lock, under proxyMu.
    std::atomic<uint64_t> sessionStarts{0};
    std::mutex proxyMu;
    // Cancelled by Shutdown: cuts short lookups, waits and downloads.
    Context lifeCtx = Context::Background();
    std::function<void()> lifeCancel;
    uint64_t remainingGeneration = 0;
    std::function<void()> remainingCancel;
    // The running latency test's cancel, under its own lock: the window
    // thread cancels a test and must never wait behind work done under `mu`.
    // Lock order: mu -> latencyMu.
    std::mutex latencyMu;
    std::function<void()> latencyTestCancel;
    // Which test `latencyTestCancel` belongs to: a test that ends clears it
    // only while it is still its own, never a newer test's.
    uint64_t latencyTestID = 0;
    std::atomic<bool> exiting{false};
    // The other programs' port holders of the last prompt of a user's connect.
    std::vector<session::PortOccupant> portPromptShown;
    Clock::TimerID ruleSetRefreshTimer = 0;
    std::shared_ptr<ResumeState> resume = std::make_shared<ResumeState>();

    // The live DNS apply trigger; its own lock, so a request never waits
    // for work done under `mu`.
    std::mutex dnsApplyTriggerMu;
    bool dnsApplyStarted = false;
    Clock::TimerID dnsApplyTimer = 0;
    std::function<void(DNSRescueOutcome)> onScheduledDNSApply;
    // A scheduled apply waits for nodeDNSApplyMu; later ones leave it to
    // that one, which reads the state once it holds the lock.
    std::atomic<bool> dnsApplyWaiting{false};

    mutable std::mutex viewMu;
    std::shared_ptr<const View> view_;
    // Declared last: destroyed first, after ~App has waited for it.
    std::shared_ptr<WorkerGroup> workers = std::make_shared<WorkerGroup>();
};

// 16 random bytes as 32 lower-case hex digits.
Result<std::string> newClashAPISecret();

}  // namespace ovrin::core
