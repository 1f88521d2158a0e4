/*
 * Implements the node-host resolver. SerialHostResolver answers from a per-host cache; on a miss
 * it asks two public UDP resolvers in parallel and falls back to the system resolver. Each new
 * address goes through storeCache, which stamps a refresh time and schedules a disk save; a cached
 * but due entry is returned at once and refreshed in the background on the process-wide refresh
 * queue. The network is reached only through NodeDNSNetwork, so another network can replace
 * DirectNodeDNSNetwork. Cache access is under mu_ and lookups run without it; the helpers at the
 * end build masked display hints.
 */
#include "dns/node_resolver.h"

#include <condition_variable>
#include <cstdint>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/log_sink.h"
#include "base/scope_exit.h"
#include "base/strings.h"
#include "dns/dns_exchange.h"
#include "dns/node_dns_disk_cache.h"
#include "dns/refresh_queue.h"
#include "net/endpoints.h"
#include "net/socket.h"

namespace ovrin::dns {
namespace {

using namespace std::chrono;

// The IPv4 inside `ip` when it is IPv4 or the IPv4-mapped IPv6 form.
std::string asIPv4(std::string_view ip) {
    ip = TrimSpace(ip);
    // The canonical text of a mapped address is its IPv4 form.
    std::string canon = net::CanonicalIP(ip);
    return net::IsIPv4Literal(canon) ? canon : std::string();
}

std::string serverText(const std::string& ip, uint16_t port) {
    std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    return host + ":" + std::to_string(port);
}

// One UDP resolver to ask: name for error messages, source as the one-letter marker stored in the
// cache, server as "ip:port" text.
struct Hop {
    std::string name;
    std::string source;
    std::string server;
};

std::vector<Hop> udpHops() {
    net::PublicEndpoints ep = net::Endpoints();
    std::string ali = serverText(ep.aliResolverIP, ep.aliResolverPort);
    std::string tencent = serverText(ep.tencentResolverIP, ep.tencentResolverPort);
    // The markers A and T are the ones collectUDPIPv4 and storeCache compare against.
    return {{"Ali UDP (" + ali + ")", "A", ali}, {"Tencent UDP (" + tencent + ")", "T", tencent}};
}

// Splits "ip:port" or "[ip]:port".
bool splitServer(std::string_view server, std::string& ip, uint16_t& port) {
    // The last colon splits off the port, so "[2001:db8::1]:53" gives ip "2001:db8::1" and port
    // 53.
    size_t colon = server.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view host = server.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto parsed = ParsePort(server.substr(colon + 1));
    if (!parsed) return false;
    ip = std::string(host);
    port = *parsed;
    return true;
}

}  // namespace

Result<std::vector<std::string>> DirectNodeDNSNetwork::Exchange(const Context& ctx, std::string_view network,
                                                                 std::string_view server, std::string_view host) {
    // Only UDP is supported.
    if (network != "udp") return Fail(Format("dns: unsupported network %q", network));
    std::string ip;
    uint16_t port = 0;
    if (!splitServer(server, ip, port)) return Fail(Format("dns: bad server address %q", server));
    std::string name(host);
    // Names are sent fully qualified, with a trailing dot added when missing.
    if (name.empty() || name.back() != '.') name += '.';
    return ExchangeA(ctx, ip, port, name, kExchangeLimit);
}

Result<std::vector<std::string>> DirectNodeDNSNetwork::Local(const Context& ctx, std::string_view host) {
    return LookupIPv4(ctx, host);
}

// Trimmed and ASCII lower-cased, e.g. " Node.Example " gives "node.example".
std::string CacheKey(std::string_view host) { return ToLowerASCII(TrimSpace(host)); }

// The first IPv4 in the answer, IPv4-mapped IPv6 turned into IPv4; an error or an answer with only
// IPv6 gives empty.
std::string firstIPv4(const Result<std::vector<std::string>>& answer) {
    if (!answer) return {};
    for (const std::string& ip : *answer) {
        if (std::string v4 = asIPv4(ip); !v4.empty()) return v4;
    }
    return {};
}

SerialHostResolver::SerialHostResolver(std::shared_ptr<NodeDNSNetwork> network, Clock& clock)
    : network_(std::move(network)), clock_(clock) {}

Result<SerialHostResolver::UDPResult> SerialHostResolver::collectUDPIPv4(const Context& ctx, std::string_view host) {
    struct Queue {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::tuple<std::string, std::string, std::optional<Error>>> results;  // source, ip, err
    };
    std::vector<Hop> hops = udpHops();
    auto queue = std::make_shared<Queue>();
    // The stage, all hops together, ends at kUDPStageDeadline or earlier with ctx.
    auto [stageCtx, cancelStage] = ctx.withTimeout(kUDPStageDeadline);
    // No hop outlives the lookup: whatever way this returns, the hops still
    // asking are cancelled and waited for (a cancelled exchange ends at once).
    std::vector<std::thread> hopThreads;
    ScopeExit endHops{[&] {
        cancelStage();
        for (std::thread& t : hopThreads) t.join();
    }};

    for (const Hop& hop : hops) {
        try {
            // Each hop gets its own copies of the queue, context, network and name, and a shorter
            // kHopDeadline inside the stage.
            hopThreads.emplace_back([queue, hop, stageCtx, network = network_, name = std::string(host)] {
                auto [hopCtx, cancelHop] = stageCtx.withTimeout(kHopDeadline);
                auto answer = network->Exchange(hopCtx, "udp", hop.server, name);
                cancelHop();
                std::optional<Error> err;
                if (!answer) err = answer.error();
                std::lock_guard lock(queue->mu);
                // Results are appended in finish order with the hop's marker; an answer holding no
                // IPv4 and no error is recorded with an empty ip and no error.
                queue->results.emplace_back(hop.source, firstIPv4(answer), err);
                queue->cv.notify_all();
            });
        } catch (const std::system_error& e) {
            // A hop that cannot run counts as a hop that failed.
            std::lock_guard lock(queue->mu);
            queue->results.emplace_back(hop.source, "", Error::New(Format("%s: could not start: %s", hop.name, e.what())));
        }
    }

    // seen counts results consumed; the loop ends once every hop, started or not, has reported.
    std::string aIP, tIP;
    std::optional<Error> lastErr;
    size_t seen = 0;
    std::unique_lock lock(queue->mu);
    while (seen < hops.size()) {
        // No new result: if the stage has ended, return the last hop error or the stage's own
        // error; otherwise wait up to 20 ms and look again, which also notices the deadline
        // without any notify.
        if (seen == queue->results.size()) {
            if (stageCtx.done()) {
                if (lastErr) return Fail(*lastErr);
                return Fail(*stageCtx.err());
            }
            queue->cv.wait_for(lock, milliseconds(20));
            continue;
        }
        auto [source, ip, err] = queue->results[seen++];
        if (!ip.empty()) {
            (source == "A" ? aIP : tIP) = ip;
        } else if (err) {
            lastErr = err;
        }
        if (!aIP.empty() && !tIP.empty()) return UDPResult{tIP, aIP == tIP ? "A" : "T"};
    }
    // After every hop has reported with only one address, that one is used, T first.
    if (!tIP.empty()) return UDPResult{tIP, "T"};
    if (!aIP.empty()) return UDPResult{aIP, "A"};
    if (lastErr) return Fail(*lastErr);
    return Fail(Format("node DNS UDP returned no IPv4 for %q", host));
}

Result<SerialHostResolver::StageResult> SerialHostResolver::lookupStages(const Context& ctx, std::string_view host) {
    // A UDP error is dropped and the system resolver is tried next, bounded by kLocalStageDeadline
    // within ctx.
    if (auto udp = collectUDPIPv4(ctx, host)) return StageResult{udp->ip, kTrustFallback, udp->source};
    auto [localCtx, cancelLocal] = ctx.withTimeout(kLocalStageDeadline);
    ScopeExit release{cancelLocal};
    auto local = network_->Local(localCtx, host);
    // System-resolver addresses are marked "L".
    if (std::string ip = firstIPv4(local); !ip.empty()) return StageResult{ip, kTrustFallback, "L"};
    // A cancelled caller context is reported ahead of the local error.
    if (auto e = ctx.err()) return Fail(*e);
    if (!local) return Fail(Errorf("node DNS local could not resolve %q: %w", host, local.error()));
    return Fail(Format("node DNS returned no IPv4 address for %q", host));
}

// Returns the address now in force for key, which can differ from ip when the cached T answer is
// kept.
std::string SerialHostResolver::storeCache(const std::string& key, const std::string& ip, const std::string& source,
                                           bool forced) {
    std::lock_guard lock(mu_);
    auto now = clock_.wallNow();
    auto it = cache_.find(key);
    // forced skips both merge rules below and overwrites the entry.
    if (it != cache_.end() && !forced) {
        NodeDNSCacheEntry& existing = it->second;
        bool same = existing.ip == ip;
        if (normalizeDisplayMarker(source) == "A" && normalizeDisplayMarker(existing.source) == "T") {
            // The Tencent answer stays in force over a different Ali answer.
            if (same) {
                existing.refreshAt = now + kEntryFreshness;
                existing.source = source;
                existing.trust = kTrustFallback;
                scheduleNodeDNSPersist();
            }
            return existing.ip;
        }
        // The same address from any other source renews the entry; an empty source keeps the old
        // marker.
        if (same) {
            existing.refreshAt = now + kEntryFreshness;
            if (!source.empty()) existing.source = source;
            existing.trust = kTrustFallback;
            scheduleNodeDNSPersist();
            return existing.ip;
        }
    }
    // New host, changed address or forced: the entry is replaced with a full freshness period.
    cache_[key] = NodeDNSCacheEntry{ip, kTrustFallback, now + kEntryFreshness, source};
    scheduleNodeDNSPersist();
    return ip;
}

Result<std::string> SerialHostResolver::Resolve(const Context& ctx, std::string_view rawHost) {
    std::string_view host = TrimSpace(rawHost);
    // IP literals are returned in canonical form without touching the cache.
    if (std::string ip = net::CanonicalIP(host); !ip.empty()) return ip;
    std::string key = CacheKey(host);
    {
        std::unique_lock lock(mu_);
        auto it = cache_.find(key);
        if (it != cache_.end() && !it->second.ip.empty()) {
            std::string ip = it->second.ip;
            // A due entry still serves this call; its refresh is queued after mu_ is released and
            // runs in the background.
            bool due = clock_.wallNow() >= it->second.refreshAt;
            lock.unlock();
            if (due) RecalibrateHost(host);
            return ip;
        }
    }
    // Cache miss: the full lookup blocks the caller, and storeCache may return an address another
    // lookup stored meanwhile.
    auto found = lookupStages(ctx, host);
    if (!found) return Fail(found.error());
    return storeCache(key, found->ip, found->source, false);
}

Result<std::string> SerialHostResolver::ResolveCachedOnly(const Context&, std::string_view rawHost) {
    std::string_view host = TrimSpace(rawHost);
    if (std::string ip = net::CanonicalIP(host); !ip.empty()) return ip;
    // Never looks up: a missing entry gives an empty address as a success, which callers must
    // check.
    return peekEntry(host).ip;
}

Result<std::string> SerialHostResolver::ResolveFresh(const Context& ctx, std::string_view rawHost) {
    std::string_view host = TrimSpace(rawHost);
    if (std::string ip = net::CanonicalIP(host); !ip.empty()) return ip;
    std::string key = CacheKey(host);
    auto found = lookupStages(ctx, host);
    // A live answer replaces the cached entry outright.
    if (found && !found->ip.empty()) return storeCache(key, found->ip, found->source, true);
    // On failure the cached address, even a due one, is preferred over the error, and the fallback
    // is logged with the address masked.
    if (std::string cached = peekEntry(host).ip; !cached.empty()) {
        LogLine(Format("node DNS live lookup failed for %q; using cached %s", host, MaskIPv4ForDisplay(cached)));
        return cached;
    }
    if (!found) return Fail(found.error());
    return Fail(Format("node DNS returned no IPv4 address for %q", host));
}

void SerialHostResolver::RecalibrateHost(std::string_view rawHost) {
    std::string host = Trimmed(rawHost);
    if (host.empty() || net::IsIPLiteral(host)) return;
    // One process-wide queue bounds the refreshes in flight; the resolver's
    // own address keeps two resolvers' requests for one host apart.
    std::string key = CacheKey(host);
    // The callback holds a shared_ptr to this resolver, which keeps it alive until the refresh
    // runs; shared_from_this requires the resolver to be owned by a shared_ptr.
    QueueBackgroundRefresh(Format("%d|%s", reinterpret_cast<uintptr_t>(this), key),
                           [self = shared_from_this(), key, host](const Context& ctx) {
                               self->refreshNodeDNS(ctx, key, host);
                           });
}

void SerialHostResolver::RecalibrateHostSync(std::string_view rawHost) {
    std::string host = Trimmed(rawHost);
    if (host.empty() || net::IsIPLiteral(host)) return;
    // Runs on the calling thread under a background context, still bounded by
    // kBackgroundRefreshDeadline, and is not forced.
    refreshNodeDNS(Context::Background(), CacheKey(host), host);
}

void SerialHostResolver::RecalibrateHostSyncCtx(const Context& ctx, std::string_view rawHost) {
    std::string host = Trimmed(rawHost);
    if (host.empty() || net::IsIPLiteral(host)) return;
    // Runs under the caller's context with no extra deadline, and forced, so a live answer
    // overwrites the entry.
    refreshNodeDNSCtx(ctx, CacheKey(host), host, true);
}

void SerialHostResolver::refreshNodeDNS(const Context& parent, const std::string& key, const std::string& host) {
    auto [ctx, cancel] = parent.withTimeout(kBackgroundRefreshDeadline);
    refreshNodeDNSCtx(ctx, key, host, false);
    cancel();
}

void SerialHostResolver::refreshNodeDNSCtx(const Context& ctx, const std::string& key, const std::string& host,
                                           bool forced) {
    // Refreshes use only the UDP stage, never the system resolver; a failure leaves the entry as
    // it was.
    if (ctx.done()) return;
    auto udp = collectUDPIPv4(ctx, host);
    if (udp && !udp->ip.empty()) storeCache(key, udp->ip, udp->source, forced);
}

// A copy of the entry, or a default one with an empty ip when the host is blank or not cached.
NodeDNSCacheEntry SerialHostResolver::peekEntry(std::string_view host) const {
    std::string key = CacheKey(host);
    if (key.empty()) return {};
    std::lock_guard lock(mu_);
    auto it = cache_.find(key);
    return it == cache_.end() ? NodeDNSCacheEntry{} : it->second;
}

// A copy taken under the lock, so the encoder works without holding mu_.
std::map<std::string, NodeDNSCacheEntry> SerialHostResolver::snapshot() const {
    std::lock_guard lock(mu_);
    return cache_;
}

void SerialHostResolver::loadEntries(const std::map<std::string, NodeDNSCacheEntry>& entries) {
    std::lock_guard lock(mu_);
    for (const auto& [key, entry] : entries) cache_[key] = entry;
}

// Built once on first use, with thread-safe static initialisation, and shared for the whole
// process.
std::shared_ptr<HostResolver> PackageHostResolver() {
    static const std::shared_ptr<HostResolver> resolver =
        std::make_shared<SerialHostResolver>(std::make_shared<DirectNodeDNSNetwork>());
    return resolver;
}

std::shared_ptr<SerialHostResolver> AsSerialResolver(const std::shared_ptr<HostResolver>& r) {
    if (auto s = std::dynamic_pointer_cast<SerialHostResolver>(r)) return s;
    return std::dynamic_pointer_cast<SerialHostResolver>(PackageHostResolver());
}

std::string MaskIPv4ForDisplay(std::string_view ip) {
    std::string v4 = asIPv4(ip);
    if (v4.empty()) return {};
    std::vector<std::string> parts = Split(v4, '.');
    return parts[0] + "." + parts[1] + ".*.*";
}

std::string FormatMaskedHint(std::string_view masked, std::string_view source) {
    masked = TrimSpace(masked);
    if (masked.empty()) return {};
    std::string marker = normalizeDisplayMarker(source);
    // Without a marker only the masked address is shown; otherwise the two are joined by a space,
    // e.g. "192.0.*.*" with "tencentUDP" gives "192.0.*.* T".
    if (marker.empty()) return std::string(masked);
    return std::string(masked) + " " + marker;
}

// Maps the spellings of a source to its one-letter family; unknown text comes back trimmed and
// unchanged. Matching is case-sensitive, so "Local" stays "Local".
std::string normalizeDisplayMarker(std::string_view source) {
    std::string s = Trimmed(source);
    static const std::map<std::string, std::string, std::less<>> families = {
        {"L", "L"}, {"local", "L"},
        {"A", "A"}, {"AD", "A"}, {"aliDoH", "A"}, {"aliTCP", "A"}, {"aliUDP", "A"},
        {"T", "T"}, {"TD", "T"}, {"tencentDoH", "T"}, {"tencentTCP", "T"}, {"tencentUDP", "T"},
        {"G", "G"}, {"GD", "G"}, {"CD", "G"}, {"googleDoH", "G"}, {"cloudflareDoH", "G"},
    };
    auto it = families.find(s);
    return it == families.end() ? s : it->second;
}

}  // namespace ovrin::dns
