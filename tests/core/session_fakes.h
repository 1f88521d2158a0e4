// What the session tests put around a real App: a runner over the stand-in
// core that can be held or made to fail, an in-memory system proxy that can
// be slow or refuse, port tools that can report a foreign holder, and a
// resolver that can be held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "dns/node_resolver.h"
#include "session/core_runner.h"
#include "session/port_reclaim.h"
#include "session/system_proxy_store.h"

namespace ovrin::testing {

// A gate a test holds shut while it looks at work in flight.
class Gate {
public:
    void close() {
        std::lock_guard lock(mu_);
        open_ = false;
        entered_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Called by the work: marks it arrived and waits until the gate opens.
    void pass() {
        std::unique_lock lock(mu_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    bool waitEntered(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return entered_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = true;
    bool entered_ = false;
};

class ProbeRunner : public session::CoreRunner {
public:
    explicit ProbeRunner(session::CoreRunnerPaths paths) : real_(paths, nullptr) {}

    bool IsRunning() override { return real_.IsRunning(); }
    Status Start(std::string_view config, std::string_view log, std::string_view dir) override {
        ++starts;
        if (beforeStart) beforeStart();
        if (failStart) return Fail(*failStart);
        return real_.Start(config, log, dir);
    }
    Status Stop(Duration timeout) override {
        ++stops;
        return real_.Stop(timeout);
    }
    uint64_t Generation() override { return real_.Generation(); }
    Status StopGeneration(uint64_t generation, Duration timeout) override {
        return real_.StopGeneration(generation, timeout);
    }
    long pid() { return real_.pid(); }

    std::atomic<int> starts{0}, stops{0};
    std::function<void()> beforeStart;
    std::optional<Error> failStart;

private:
    session::sidecarCoreRunner real_;
};

class MemoryProxyStore : public session::SystemProxyStore {
public:
    struct Values {
        std::map<std::string, uint32_t> dwords;
        std::map<std::string, std::string> strings;
    };

    Result<std::unique_ptr<session::InternetSettingsKey>> open(bool) override {
        return std::unique_ptr<session::InternetSettingsKey>(new Key(*this));
    }
    Status announceChange() override {
        if (onAnnounce) onAnnounce(enabled());
        return {};
    }

    bool enabled() {
        std::lock_guard lock(mu);
        auto it = values.dwords.find("ProxyEnable");
        return it != values.dwords.end() && it->second == 1;
    }
    std::string string(const std::string& name) {
        std::lock_guard lock(mu);
        auto it = values.strings.find(name);
        return it == values.strings.end() ? "" : it->second;
    }
    void setOurs() {
        std::lock_guard lock(mu);
        values.dwords["ProxyEnable"] = 1;
        values.strings["ProxyServer"] = "127.0.0.1:7890";
    }

    std::mutex mu;
    Values values;
    std::optional<Error> failEnable;
    // Called after each write with the state written; may sleep or act.
    std::function<void(bool enabled)> onAnnounce;

private:
    class Key : public session::InternetSettingsKey {
    public:
        explicit Key(MemoryProxyStore& s) : s_(s) {}
        Status setDWORD(std::string_view name, uint32_t value) override {
            if (name == "ProxyEnable" && value == 1 && s_.failEnable) return Fail(*s_.failEnable);
            std::lock_guard lock(s_.mu);
            s_.values.dwords[std::string(name)] = value;
            return {};
        }
        Status setString(std::string_view name, std::string_view value) override {
            std::lock_guard lock(s_.mu);
            s_.values.strings[std::string(name)] = std::string(value);
            return {};
        }
        Status deleteValue(std::string_view name) override {
            std::lock_guard lock(s_.mu);
            s_.values.strings.erase(std::string(name));
            return {};
        }
        Result<uint32_t> getDWORD(std::string_view name) override {
            std::lock_guard lock(s_.mu);
            auto it = s_.values.dwords.find(std::string(name));
            if (it == s_.values.dwords.end()) return Fail(session::ErrValueNotFound());
            return it->second;
        }
        Result<std::string> getString(std::string_view name) override {
            std::lock_guard lock(s_.mu);
            auto it = s_.values.strings.find(std::string(name));
            if (it == s_.values.strings.end()) return Fail(session::ErrValueNotFound());
            return it->second;
        }

    private:
        MemoryProxyStore& s_;
    };
};

// The system's tools, except that a foreign program can be made to hold
// the mixed port for the next `foreignChecks` look-ups.
class ForeignHolderPortTools : public session::PortTools {
public:
    static constexpr long kForeignPID = 424242;

    long selfPID() override { return real().selfPID(); }
    Result<long> pidListeningOnTCP(std::string_view host, int port) override {
        if (port == kMixedPort && foreignChecks > 0) {
            --foreignChecks;
            return foreignPID.load();
        }
        return real().pidListeningOnTCP(host, port);
    }
    Result<std::string> processImageName(long pid) override {
        if (pid == foreignPID) return std::string("clash-verge.exe");
        return real().processImageName(pid);
    }
    Status killOSProcess(long pid) override {
        if (pid == foreignPID) {
            killed = true;
            foreignChecks = 0;
            return {};
        }
        return real().killOSProcess(pid);
    }
    bool portListening(std::string_view host, int port) override {
        if (port == kMixedPort && foreignChecks > 0) return true;
        return real().portListening(host, port);
    }
    SteadyTime now() override { return real().now(); }
    void sleep(Duration d) override { real().sleep(d); }

    std::atomic<int> foreignChecks{0};
    // Another start of the program under a new id.
    std::atomic<long> foreignPID{kForeignPID};
    std::atomic<bool> killed{false};

private:
    static session::PortTools& real() { return session::SystemPortTools(); }
};

// Answers every host with a fixed address; `hold` keeps a look-up that may
// go to the network waiting (a cache-only one answers at once).
class HeldResolver : public dns::HostResolver {
public:
    Result<std::string> Resolve(const Context&, std::string_view host) override { return answer(host); }
    Result<std::string> ResolveCachedOnly(const Context&, std::string_view) override { return std::string(); }
    Result<std::string> ResolveFresh(const Context&, std::string_view host) override { return answer(host); }

    Gate hold;
    std::string address = "127.0.0.1";
    bool fail = false;

private:
    Result<std::string> answer(std::string_view host) {
        hold.pass();
        if (fail) return Fail(std::string("no answer for ") + std::string(host));
        return address;
    }
};

// A resolver whose cache and network are two tables. Resolve answers from
// the cache and asks the network for hosts never cached; while `held`, a
// Resolve waits until released or until its context ends, as a real lookup
// does.
class TableResolver : public dns::HostResolver {
public:
    Result<std::string> Resolve(const Context& ctx, std::string_view host) override {
        ++calls;
        waitWhileHeld(ctx);
        std::lock_guard lock(mu_);
        std::string key(host);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        return lookupLocked(key);
    }
    Result<std::string> ResolveCachedOnly(const Context&, std::string_view host) override {
        ++calls;
        std::lock_guard lock(mu_);
        std::string key(host);
        if (cacheMisses_[key] > 0) {
            --cacheMisses_[key];
            return std::string();
        }
        auto it = cache_.find(key);
        return it == cache_.end() ? std::string() : it->second;
    }
    Result<std::string> ResolveFresh(const Context&, std::string_view host) override {
        ++calls;
        std::lock_guard lock(mu_);
        return lookupLocked(std::string(host));
    }

    // An empty address forgets the host.
    void setCached(const std::string& host, const std::string& ip) {
        std::lock_guard lock(mu_);
        if (ip.empty()) {
            cache_.erase(host);
        } else {
            cache_[host] = ip;
        }
    }
    void setNetwork(const std::string& host, const std::string& ip) {
        std::lock_guard lock(mu_);
        network_[host] = ip;
    }
    // The next `n` cache-only lookups of `host` find nothing.
    void missCached(const std::string& host, int n) {
        std::lock_guard lock(mu_);
        cacheMisses_[host] = n;
    }
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
        entered_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        cv_.notify_all();
    }
    bool waitEntered() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
    }

    std::atomic<int> calls{0};
    std::atomic<int> cancelledSeen{0};

private:
    Result<std::string> lookupLocked(const std::string& host) {
        auto it = network_.find(host);
        if (it == network_.end()) return Fail(std::string("no answer for ") + host);
        cache_[host] = it->second;
        return it->second;
    }
    void waitWhileHeld(const Context& ctx) {
        std::unique_lock lock(mu_);
        if (!held_) return;
        entered_ = true;
        cv_.notify_all();
        while (held_ && !ctx.done()) cv_.wait_for(lock, 10ms);
        if (ctx.done()) ++cancelledSeen;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::string> cache_, network_;
    std::map<std::string, int> cacheMisses_;
    bool held_ = false, entered_ = false;
};

}  // namespace ovrin::testing
