// A Backend whose answers the test sets, recording the calls it gets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/backend.h"

namespace ovrin::ui {

class FakeBackend : public Backend {
public:
    // The answers.
    std::string accountExpire, lastURL, mode = "rule", node;
    bool hasSubscription = false, running = false, autoConnect = true, wantConnected = false;
    Result<std::vector<std::string>> tags = std::vector<std::string>{};
    std::map<std::string, std::string> hints;
    std::shared_ptr<core::Paths> paths = core::Paths::ForFolders("/app", "/pd");
    // The calls.
    std::vector<std::string> calls;

    std::string AccountExpire() override { return accountExpire; }
    Status AddCustomRoutingDomain(const std::string&, bool) override { return record("AddCustomRoutingDomain"); }
    Status ApplyIPv6LeakProtection(bool) override { return record("ApplyIPv6LeakProtection"); }
    Status ApplyMode(const std::string& m) override { return record("ApplyMode " + m); }
    bool AutoConnectOnLaunch() override { return autoConnect; }
    void CancelLatencyTest() override { calls.push_back("CancelLatencyTest"); }
    Status Connect() override { return record("Connect"); }
    Result<std::string> ConnectWithPortReclaim(bool) override {
        calls.push_back("ConnectWithPortReclaim");
        return std::string();
    }
    std::pair<std::vector<std::string>, std::vector<std::string>> CustomRoutingDomains() override { return {}; }
    Status Disconnect() override { return record("Disconnect"); }
    Status DisconnectForExit() override { return record("DisconnectForExit"); }
    bool HasSubscription() override { return hasSubscription; }
    bool IPv6LeakProtection() override { return false; }
    Status ImportSubscriptionURL(const std::string& link) override { return record("ImportSubscriptionURL " + link); }
    std::string LastSubscriptionURL() override { return lastURL; }
    std::string MaskedCachedIPv4ForTag(const std::string& tag) override {
        auto it = hints.find(tag);
        return it == hints.end() ? "" : it->second;
    }
    std::string Mode() override { return mode; }
    bool NeedsLatencyRoutePrepare() override { return false; }
    std::string Node() override { return node; }
    const core::Paths& Paths() override { return *paths; }
    Result<std::vector<std::string>> ProxyTags() override { return tags; }
    core::SubscriptionUpdate RefreshSubscription() override { return {core::DNSRescueOutcome::Skipped, {}}; }
    Status RemoveCustomRoutingDomain(const std::string&) override { return record("RemoveCustomRoutingDomain"); }
    bool Running() override { return running; }
    Status SelectNode(const std::string& tag) override { return record("SelectNode " + tag); }
    void SetAutoConnectOnLaunch(bool on) override { autoConnect = on; }
    void SetMode(const std::string& m) override { mode = m; }
    void SetNode(const std::string& tag) override { node = tag; }
    void SetOnRunningChanged(std::function<void(bool)>) override {}
    Result<std::map<std::string, int>> TestLatenciesIncremental(int, std::function<void(const std::string&, int)>,
                                                                const core::LatencyPrepareHooks*) override {
        return std::map<std::string, int>{};
    }
    bool WantConnected() override { return wantConnected; }

private:
    Status record(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
};

}  // namespace ovrin::ui
