// A Backend whose answers the test sets, recording the calls it gets. A
// call can be made to fail, or be held in flight until the test lets it go
// (to replay orderings), and the callbacks it is given are kept.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ui/backend.h"

namespace ovrin::ui {

// Every Status-returning override goes through call(), which logs the name and argument, blocks
// while that name is held, then returns the failure set for it. Plain getters such as
// AccountExpire and HasSubscription read their fields directly, without the lock.
class FakeBackend : public Backend {
public:
    // The answers (set before the calls; read under the lock by workers).
    std::string accountExpire, lastURL, mode = "rule", node;
    bool hasSubscription = false, running = false, autoConnect = true, wantConnected = false;
    // Defaults to a successful empty list, so ProxyTags succeeds unless the test sets otherwise.
    Result<std::vector<std::string>> tags = std::vector<std::string>{};
    std::map<std::string, std::string> hints;
    std::string connectNotice;
    core::DNSRescueOutcome refreshOutcome = core::DNSRescueOutcome::Skipped;
    // Calls (by their first word) that fail with this error.
    std::map<std::string, Error> failures;
    // The latency test's per-node results, sent before it returns.
    std::vector<std::pair<std::string, int>> latencyResults;

    // Holds every later call named `name` until release(name).
    void hold(const std::string& name) {
        // Only calls that reach call() after this are held; one already past the check runs on.
        std::lock_guard lock(mu_);
        held_.insert(name);
    }
    void release(const std::string& name) {
        std::lock_guard lock(mu_);
        held_.erase(name);
        // Waking every waiter lets each blocked call() recheck whether its own name is still held.
        cv_.notify_all();
    }
    // Waits until a call named `name` is in flight (held).
    void waitInFlight(const std::string& name) {
        std::unique_lock lock(mu_);
        // Returns once call() has marked the name as waiting. Since waiting_ is cleared on
        // release, a second wait needs a new held call.
        cv_.wait(lock, [&] { return waiting_.count(name) > 0; });
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    int count(const std::string& name) {
        std::lock_guard lock(mu_);
        int n = 0;
        // Prefix match: count("Connect") also counts "ConnectWithPortReclaim" entries, and
        // count("ImportSubscriptionURL") counts every import whatever its link.
        for (auto& c : calls_) n += c.rfind(name, 0) == 0 ? 1 : 0;
        return n;
    }
    void setRunning(bool on) {
        std::lock_guard lock(mu_);
        running = on;
    }
    std::function<void(bool)> runningCallback;
    std::function<void(const std::string&, int)> latencyCallback;

    std::string AccountExpire() override { return accountExpire; }
    Status AddCustomRoutingDomain(const std::string&, bool) override { return call("AddCustomRoutingDomain"); }
    Status ApplyIPv6LeakProtection(bool) override { return call("ApplyIPv6LeakProtection"); }
    // The mode changes only when the call succeeds, so an injected failure leaves the old mode.
    Status ApplyMode(const std::string& m) override {
        Status st = call("ApplyMode", m);
        if (st) {
            std::lock_guard lock(mu_);
            mode = m;
        }
        return st;
    }
    bool AutoConnectOnLaunch() override { return autoConnect; }
    void CancelLatencyTest() override { (void)call("CancelLatencyTest"); }
    Status Connect() override { return call("Connect"); }
    Result<std::string> ConnectWithPortReclaim(bool allowForeign) override {
        // The argument "foreign" is logged only when allowForeign is set. On success running turns
        // on and the set notice is returned.
        Status st = call("ConnectWithPortReclaim", allowForeign ? "foreign" : "");
        if (!st) return Fail(st.error());
        setRunning(true);
        return connectNotice;
    }
    std::pair<std::vector<std::string>, std::vector<std::string>> CustomRoutingDomains() override { return {}; }
    Status Disconnect() override {
        Status st = call("Disconnect");
        // Success clears running through setRunning; runningCallback is not called here.
        if (st) setRunning(false);
        return st;
    }
    Status DisconnectForExit() override {
        Status st = call("DisconnectForExit");
        if (st) setRunning(false);
        return st;
    }
    bool HasSubscription() override { return hasSubscription; }
    bool IPv6LeakProtection() override { return false; }
    Status ImportSubscriptionURL(const std::string& link) override { return call("ImportSubscriptionURL", link); }
    std::string LastSubscriptionURL() override { return lastURL; }
    std::string MaskedCachedIPv4ForTag(const std::string& tag) override {
        auto it = hints.find(tag);
        return it == hints.end() ? "" : it->second;
    }
    std::string Mode() override {
        std::lock_guard lock(mu_);
        return mode;
    }
    bool NeedsLatencyRoutePrepare() override { return false; }
    std::string Node() override {
        std::lock_guard lock(mu_);
        return node;
    }
    // The portable shell never asks for the folders.
    const core::Paths& Paths() override { std::abort(); }
    Result<std::vector<std::string>> ProxyTags() override { return tags; }
    // The outcome is returned together with the call's status, even when that call fails.
    core::SubscriptionUpdate RefreshSubscription() override { return {refreshOutcome, call("RefreshSubscription")}; }
    Status RemoveCustomRoutingDomain(const std::string&) override { return call("RemoveCustomRoutingDomain"); }
    bool Running() override {
        std::lock_guard lock(mu_);
        return running;
    }
    Status SelectNode(const std::string& tag) override {
        Status st = call("SelectNode", tag);
        if (st) {
            std::lock_guard lock(mu_);
            node = tag;
        }
        return st;
    }
    // Neither logged nor locked, unlike SetMode and SetNode.
    void SetAutoConnectOnLaunch(bool on) override { autoConnect = on; }
    void SetMode(const std::string& m) override {
        std::lock_guard lock(mu_);
        mode = m;
    }
    void SetNode(const std::string& tag) override {
        std::lock_guard lock(mu_);
        node = tag;
        // Logged directly rather than through call(), so SetNode can neither be held nor made to
        // fail.
        calls_.push_back("SetNode " + tag);
    }
    void SetOnRunningChanged(std::function<void(bool)> callback) override { runningCallback = std::move(callback); }
    Result<std::map<std::string, int>> TestLatenciesIncremental(int, std::function<void(const std::string&, int)> onNode,
                                                                const core::LatencyPrepareHooks*) override {
        {
            std::lock_guard lock(mu_);
            // The callback is stored before the call can block, so a test can feed node results
            // while the call is held.
            latencyCallback = onNode;
        }
        Status st = call("TestLatenciesIncremental");
        // The set results are delivered after any hold ends and before a failure is returned, so
        // even a failing test reports them.
        for (auto& [tag, ms] : latencyResults) onNode(tag, ms);
        if (!st) return Fail(st.error());
        return std::map<std::string, int>{};
    }
    bool WantConnected() override { return wantConnected; }

private:
    // The call is logged before the hold check, so a held call already shows in calls(). Marking
    // it waiting and notifying wakes waitInFlight. The failure is looked up only after release, so
    // one set while the call is held still applies.
    Status call(const std::string& name, const std::string& arg = "") {
        std::unique_lock lock(mu_);
        calls_.push_back(arg.empty() ? name : name + " " + arg);
        if (held_.count(name)) {
            waiting_.insert(name);
            cv_.notify_all();
            cv_.wait(lock, [&] { return held_.count(name) == 0; });
            waiting_.erase(name);
        }
        if (auto it = failures.find(name); it != failures.end()) return Fail(it->second);
        return {};
    }

    std::mutex mu_;
    std::condition_variable cv_;
    // held_ names the calls to block; waiting_ names the calls now blocked in call().
    std::set<std::string> held_, waiting_;
    std::vector<std::string> calls_;
};

}  // namespace ovrin::ui
