// The shell's one way into the application core. The window code is built
// and tested against this interface; coreBackend forwards to the App.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/paths.h"
#include "core/subscription_update.h"

namespace ovrin::core {
class App;
struct LatencyPrepareHooks;
}  // namespace ovrin::core

namespace ovrin::ui {

class Backend {
public:
    virtual ~Backend() = default;

    virtual std::string AccountExpire() = 0;
    virtual Status AddCustomRoutingDomain(const std::string& domain, bool proxy) = 0;
    virtual Status ApplyIPv6LeakProtection(bool on) = 0;
    virtual Status ApplyMode(const std::string& mode) = 0;
    virtual bool AutoConnectOnLaunch() = 0;
    virtual void CancelLatencyTest() = 0;
    virtual Status Connect() = 0;
    // The notice text of a connect that reclaimed ports, or the error.
    virtual Result<std::string> ConnectWithPortReclaim(bool allowForeign) = 0;
    // The direct list first, the proxy list second.
    virtual std::pair<std::vector<std::string>, std::vector<std::string>> CustomRoutingDomains() = 0;
    virtual Status Disconnect() = 0;
    virtual Status DisconnectForExit() = 0;
    virtual bool HasSubscription() = 0;
    virtual bool IPv6LeakProtection() = 0;
    virtual Status ImportSubscriptionURL(const std::string& link) = 0;
    virtual std::string LastSubscriptionURL() = 0;
    virtual std::string MaskedCachedIPv4ForTag(const std::string& tag) = 0;
    virtual std::string Mode() = 0;
    virtual bool NeedsLatencyRoutePrepare() = 0;
    virtual std::string Node() = 0;
    virtual const core::Paths& Paths() = 0;
    virtual Result<std::vector<std::string>> ProxyTags() = 0;
    // What the refresh did to a running session, and its error.
    virtual core::SubscriptionUpdate RefreshSubscription() = 0;
    virtual Status RemoveCustomRoutingDomain(const std::string& domain) = 0;
    virtual bool Running() = 0;
    virtual Status SelectNode(const std::string& tag) = 0;
    virtual void SetAutoConnectOnLaunch(bool on) = 0;
    virtual void SetMode(const std::string& mode) = 0;
    virtual void SetNode(const std::string& tag) = 0;
    virtual void SetOnRunningChanged(std::function<void(bool)> callback) = 0;
    // timeoutMs 0: the preference's value. hooks may be null.
    virtual Result<std::map<std::string, int>> TestLatenciesIncremental(
        int timeoutMs, std::function<void(const std::string& tag, int ms)> onNode,
        const core::LatencyPrepareHooks* hooks) = 0;
    virtual bool WantConnected() = 0;
};

// The Backend over the process's App; the App must outlive it.
std::unique_ptr<Backend> newCoreBackend(core::App& app);

}  // namespace ovrin::ui
