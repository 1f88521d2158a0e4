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

#include "base/context.h"
#include "base/error.h"
#include "config/custom_domains.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/subscription_update.h"
#include "dns/node_host_rewrite.h"
#include "dns/node_resolver.h"

namespace ovrin::core {

class App {
public:
    // Computes the paths from the executable and ProgramData, then as NewAppWithPaths.
    static Result<std::unique_ptr<App>> NewApp();
    // Builds the state for the given paths: log, directories, warm-up,
    // preferences, intent, stored subscription.
    static Result<std::unique_ptr<App>> NewAppWithPaths(std::shared_ptr<Paths> paths);
    ~App();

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

    // ---- Latency ----

private:
    explicit App(std::shared_ptr<Paths> paths);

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
};

// 16 random bytes as 32 lower-case hex digits.
Result<std::string> newClashAPISecret();

}  // namespace ovrin::core
