// The staged node-host resolver: node host names become one IPv4 address
// each through two public UDP resolvers queried in parallel, then the
// system resolver, with a process-wide in-memory cache whose entries are
// fresh for one hour and refreshed in the background when due.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace ovrin::dns {

// What the rest of the core uses to turn a host into an address.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // Cache first; a due entry answers at once and starts a background refresh.
    virtual Result<std::string> Resolve(const Context& ctx, std::string_view host) = 0;
    // Never touches the network; empty text when nothing is cached.
    virtual Result<std::string> ResolveCachedOnly(const Context& ctx, std::string_view host) = 0;
    // Network first; falls back to the cache when every stage fails.
    virtual Result<std::string> ResolveFresh(const Context& ctx, std::string_view host) = 0;
};

// The network access of the resolver; tests replace it.
class NodeDNSNetwork {
public:
    virtual ~NodeDNSNetwork() = default;
    // One A query for `host` over `network` ("udp") to `server` ("ip:port").
    virtual Result<std::vector<std::string>> Exchange(const Context& ctx, std::string_view network,
                                                      std::string_view server, std::string_view host) = 0;
    // The operating system's resolver, IPv4 only.
    virtual Result<std::vector<std::string>> Local(const Context& ctx, std::string_view host) = 0;
};

// The production network: UDP exchanges with a 3 s limit and the system resolver.
class DirectNodeDNSNetwork final : public NodeDNSNetwork {
public:
    Result<std::vector<std::string>> Exchange(const Context& ctx, std::string_view network, std::string_view server,
                                              std::string_view host) override;
    Result<std::vector<std::string>> Local(const Context& ctx, std::string_view host) override;
};

constexpr int kTrustFallback = 1;
constexpr std::chrono::hours kEntryFreshness{1};
constexpr std::chrono::seconds kUDPStageDeadline{4};
constexpr std::chrono::seconds kHopDeadline{2};
constexpr std::chrono::seconds kExchangeLimit{3};
constexpr std::chrono::seconds kLocalStageDeadline{2};
constexpr std::chrono::seconds kBackgroundRefreshDeadline{8};

struct NodeDNSCacheEntry {
    std::string ip;  // dotted IPv4; empty counts as absent
    int trust = 0;
    std::chrono::system_clock::time_point refreshAt{};
    std::string source;  // "A", "T", "L" or a marker read from an older file
};

// The cache key: the host trimmed and lower-cased.
std::string CacheKey(std::string_view host);

class SerialHostResolver final : public HostResolver, public std::enable_shared_from_this<SerialHostResolver> {
public:
    explicit SerialHostResolver(std::shared_ptr<NodeDNSNetwork> network, Clock& clock = Clock::System());

    Result<std::string> Resolve(const Context& ctx, std::string_view host) override;
    Result<std::string> ResolveCachedOnly(const Context& ctx, std::string_view host) override;
    Result<std::string> ResolveFresh(const Context& ctx, std::string_view host) override;

    // Background refresh (UDP stage only, 8 s, not forced); returns at once.
    void RecalibrateHost(std::string_view host);
    // The same in the caller's thread.
    void RecalibrateHostSync(std::string_view host);
    // A forced refresh in the caller's thread under the caller's context only.
    void RecalibrateHostSyncCtx(const Context& ctx, std::string_view host);

    // A copy of the entry for the host (all empty when absent).
    NodeDNSCacheEntry peekEntry(std::string_view host) const;

    struct UDPResult {
        std::string ip;
        std::string source;
    };
    // The UDP stage: both public resolvers in parallel, the preference rule.
    Result<UDPResult> collectUDPIPv4(const Context& ctx, std::string_view host);

    struct StageResult {
        std::string ip;
        int trust = 0;
        std::string source;
    };
    // The UDP stage, then the system resolver.
    Result<StageResult> lookupStages(const Context& ctx, std::string_view host);

    // Stores an answer by the cache rules; returns the address now cached.
    // Every stored entry carries the fallback trust level.
    std::string storeCache(const std::string& key, const std::string& ip, const std::string& source, bool forced);

    // The whole cache, for the disk file.
    std::map<std::string, NodeDNSCacheEntry> snapshot() const;
    // Puts loaded entries in place, replacing those with the same key. No save
    // is scheduled.
    void loadEntries(const std::map<std::string, NodeDNSCacheEntry>& entries);

    Clock& clock() const { return clock_; }

private:
    void refreshNodeDNS(const Context& parent, const std::string& key, const std::string& host);
    void refreshNodeDNSCtx(const Context& ctx, const std::string& key, const std::string& host, bool forced);

    std::shared_ptr<NodeDNSNetwork> network_;
    Clock& clock_;
    mutable std::mutex mu_;
    std::map<std::string, NodeDNSCacheEntry> cache_;
};

// The process-wide resolver (a SerialHostResolver over the direct network).
std::shared_ptr<HostResolver> PackageHostResolver();
// `r` when it is a SerialHostResolver, else the process-wide one.
std::shared_ptr<SerialHostResolver> AsSerialResolver(const std::shared_ptr<HostResolver>& r);

// The first IPv4 of a lookup answer as dotted text; empty on an error or none.
std::string firstIPv4(const Result<std::vector<std::string>>& answer);

// "203.0.*.*" for an IPv4 (or IPv4-mapped) address; empty otherwise.
std::string MaskIPv4ForDisplay(std::string_view ip);
// "203.0.*.* T"; the masked text alone without a marker; empty for empty input.
std::string FormatMaskedHint(std::string_view masked, std::string_view source);
// Folds the source markers into "L", "A", "T", "G"; others pass trimmed.
std::string normalizeDisplayMarker(std::string_view source);

}  // namespace ovrin::dns
