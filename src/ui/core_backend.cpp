// coreBackend: forwards every Backend call to the App operation of the same
// name.
#include "core/app.h"
#include "ui/backend.h"

namespace ovrin::ui {

namespace {

// Holds only a reference to the App and adds no locking, caching or error translation, so each
// call's threading, blocking and errors are exactly the App's.
class CoreBackend final : public Backend {
public:
    // Binds the reference only; the App is neither owned nor copied.
    explicit CoreBackend(core::App& app) : app(app) {}

    std::string AccountExpire() override { return app.AccountExpire(); }
    Status AddCustomRoutingDomain(const std::string& domain, bool proxy) override {
        return app.AddCustomRoutingDomain(domain, proxy);
    }
    Status ApplyIPv6LeakProtection(bool on) override { return app.ApplyIPv6LeakProtection(on); }
    Status ApplyMode(const std::string& mode) override { return app.ApplyMode(mode); }
    bool AutoConnectOnLaunch() override { return app.AutoConnectOnLaunch(); }
    void CancelLatencyTest() override { app.CancelLatencyTest(); }
    Status Connect() override { return app.Connect(); }
    // allowForeign is passed on unchanged; the notice text or the error comes straight from the
    // App.
    Result<std::string> ConnectWithPortReclaim(bool allowForeign) override {
        return app.ConnectWithPortReclaim(allowForeign);
    }
    std::pair<std::vector<std::string>, std::vector<std::string>> CustomRoutingDomains() override {
        return app.CustomRoutingDomains();
    }
    Status Disconnect() override { return app.Disconnect(); }
    Status DisconnectForExit() override { return app.DisconnectForExit(); }
    bool HasSubscription() override { return app.HasSubscription(); }
    bool IPv6LeakProtection() override { return app.IPv6LeakProtection(); }
    Status ImportSubscriptionURL(const std::string& link) override { return app.ImportSubscriptionURL(link); }
    std::string LastSubscriptionURL() override { return app.LastSubscriptionURL(); }
    std::string MaskedCachedIPv4ForTag(const std::string& tag) override { return app.MaskedCachedIPv4ForTag(tag); }
    std::string Mode() override { return app.Mode(); }
    bool NeedsLatencyRoutePrepare() override { return app.NeedsLatencyRoutePrepare(); }
    std::string Node() override { return app.Node(); }
    // The App's reference, valid only while the App lives; the App spells this accessor paths().
    const core::Paths& Paths() override { return app.paths(); }
    Result<std::vector<std::string>> ProxyTags() override { return app.ProxyTags(); }
    core::SubscriptionUpdate RefreshSubscription() override { return app.RefreshSubscription(); }
    Status RemoveCustomRoutingDomain(const std::string& domain) override {
        return app.RemoveCustomRoutingDomain(domain);
    }
    bool Running() override { return app.Running(); }
    Status SelectNode(const std::string& tag) override { return app.SelectNode(tag); }
    void SetAutoConnectOnLaunch(bool on) override { app.SetAutoConnectOnLaunch(on); }
    void SetMode(const std::string& mode) override { app.SetMode(mode); }
    void SetNode(const std::string& tag) override { app.SetNode(tag); }
    // The callback is moved into the App; the thread it runs on is the App's choice.
    void SetOnRunningChanged(std::function<void(bool)> callback) override {
        app.SetOnRunningChanged(std::move(callback));
    }
    Result<std::map<std::string, int>> TestLatenciesIncremental(int timeoutMs,
                                                                std::function<void(const std::string&, int)> onNode,
                                                                const core::LatencyPrepareHooks* hooks) override {
        // A timeoutMs of 0 and a null hooks pointer are forwarded as they are, for the App to
        // resolve.
        return app.TestLatenciesIncremental(timeoutMs, onNode, hooks);
    }
    bool WantConnected() override { return app.WantConnected(); }

private:
    // A reference member: CoreBackend cannot be reseated or assigned, and must not outlive the
    // App.
    core::App& app;
};

}  // namespace

// The caller owns the returned Backend but not the App.
std::unique_ptr<Backend> newCoreBackend(core::App& app) { return std::make_unique<CoreBackend>(app); }

}  // namespace ovrin::ui
