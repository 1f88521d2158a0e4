/*
 * Persists the process-wide resolver's cache as JSON and refreshes a profile's hosts at start.
 * Each change calls scheduleNodeDNSPersist, which marks the shared Saver dirty and restarts one
 * timer, so a burst of changes leads to a single flushNodeDNSCacheToDisk; the flush snapshots the
 * resolver, encodes it and writes the file atomically. Loading decodes the file against the
 * resolver's wall clock and merges the entries into that resolver. SetNodeDNSCachePath must come
 * first, since an empty path makes loading and saving do nothing.
 */
#include "dns/node_dns_disk_cache.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/fileio.h"
#include "base/format.h"
#include "base/log_sink.h"
#include "base/strings.h"
#include "base/timer.h"
#include "dns/node_host_rewrite.h"
#include "net/socket.h"

namespace ovrin::dns {
namespace {

using namespace std::chrono;

// Save state shared by every caller; each field is read and written under mu.
struct Saver {
    std::mutex mu;
    std::string path;
    bool dirty = false;
    Clock* clock = &Clock::System();
    std::unique_ptr<OneShotTimer> timer;
};

Saver& saver() {
    static Saver* s = new Saver;  // lives for the whole process, timer thread included
    return *s;
}

std::string firstIPv4Text(const nlohmann::json& ips) {
    if (!ips.is_array()) return {};
    for (const auto& v : ips) {
        if (!v.is_string()) continue;
        std::string ip = firstIPv4(std::vector<std::string>{Trimmed(v.get<std::string>())});
        if (!ip.empty()) return ip;
    }
    return {};
}

}  // namespace

void SetNodeDNSCachePath(std::string path) {
    std::lock_guard lock(saver().mu);
    saver().path = Trimmed(path);
}

std::string NodeDNSCachePath() {
    std::lock_guard lock(saver().mu);
    return saver().path;
}

// Dropping the timer makes the next schedule build a new one on this clock.
void SetNodeDNSPersistClock(Clock& clock) {
    std::lock_guard lock(saver().mu);
    saver().clock = &clock;
    saver().timer.reset();
}

Result<std::string> encodeNodeDNSCache(const std::map<std::string, NodeDNSCacheEntry>& cache) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : cache) {
        // Only the one cached address is written, as a one-item ips array; trust is written as
        // "fallback" whatever the entry holds, and refreshAt as whole seconds since the clock's
        // epoch, truncated.
        if (entry.ip.empty()) continue;
        nlohmann::ordered_json e;
        e["ips"] = nlohmann::ordered_json::array({entry.ip});
        e["trust"] = "fallback";
        e["refreshAt"] = static_cast<int64_t>(duration_cast<seconds>(entry.refreshAt.time_since_epoch()).count());
        if (!entry.source.empty()) e["source"] = entry.source;
        root[key] = std::move(e);
    }
    // dump throws on strings that are not valid UTF-8; that becomes an error here instead of
    // escaping.
    try {
        return root.dump();
    } catch (const std::exception& ex) {
        return Fail(ex.what());
    }
}

Result<std::map<std::string, NodeDNSCacheEntry>> decodeNodeDNSCache(std::string_view text,
                                                                   system_clock::time_point now) {
    // Parsing without exceptions: bad JSON comes back as a discarded value.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded()) return Fail("invalid JSON");
    if (!root.is_object()) return Fail("cache file is not a JSON object");
    std::map<std::string, NodeDNSCacheEntry> out;
    for (const auto& [name, member] : root.items()) {
        // Members that are not objects, or lack a usable key or IPv4, are dropped without failing
        // the whole file.
        if (!member.is_object()) continue;
        // Names are keyed with CacheKey, so " Example.COM" and "example.com" map to one entry and
        // the last one read wins.
        std::string key = CacheKey(name);
        std::string ip = member.contains("ips") ? firstIPv4Text(member["ips"]) : std::string();
        if (key.empty() || ip.empty()) continue;
        // Defaults to trust fallback and a refreshAt of now plus the freshness period; these stay
        // when refreshAt is absent, not a number, <= 0 or too large.
        NodeDNSCacheEntry entry{ip, kTrustFallback, now + kEntryFreshness, ""};
        if (member.contains("refreshAt") && member["refreshAt"].is_number()) {
            // Fractions are cut off, e.g. 1700000000.9 becomes 1700000000.
            double secs = std::trunc(member["refreshAt"].get<double>());
            // Beyond what the clock holds (year 2262 with nanosecond ticks) the
            // conversion would overflow: such a time counts as missing.
            static const double maxSecs = double(duration_cast<seconds>(system_clock::duration::max()).count());
            if (secs > 0 && secs < maxSecs) entry.refreshAt = system_clock::time_point(seconds(static_cast<int64_t>(secs)));
        }
        if (member.contains("source") && member["source"].is_string()) {
            std::string raw = Trimmed(member["source"].get<std::string>());
            // A known spelling is stored as its short marker, e.g. "tencentUDP" becomes "T";
            // unknown text is kept, trimmed.
            std::string marker = normalizeDisplayMarker(raw);
            entry.source = marker.empty() ? raw : marker;
        }
        out[key] = entry;
    }
    return out;
}

void LoadNodeDNSCacheFromDisk() {
    std::string path = NodeDNSCachePath();
    if (path.empty()) return;
    auto text = ReadFileText(path);
    if (!text) {
        // A missing file is the normal first start and logs nothing.
        if (!text.error().is(ErrFileNotFound())) LogLine(Format("node DNS cache load: %v", text.error()));
        return;
    }
    // Only a SerialHostResolver has a cache to fill; with any other resolver the file is still
    // decoded and its errors logged, but nothing is stored.
    auto resolver = std::dynamic_pointer_cast<SerialHostResolver>(PackageHostResolver());
    auto entries = decodeNodeDNSCache(*text, resolver ? resolver->clock().wallNow() : system_clock::now());
    if (!entries) {
        LogLine(Format("node DNS cache decode: %v", entries.error()));
        return;
    }
    if (!resolver) return;
    // Overwrites entries with the same key, keeps the rest and does not schedule a save.
    resolver->loadEntries(*entries);
    if (!entries->empty()) LogLine(Format("node DNS cache loaded %d hosts", entries->size()));
}

void scheduleNodeDNSPersist() {
    Saver& s = saver();
    std::lock_guard lock(s.mu);
    if (s.path.empty()) return;
    s.dirty = true;
    // The timer is built lazily on the current persist clock; reset on every call restarts its
    // countdown.
    if (!s.timer) s.timer = std::make_unique<OneShotTimer>(kNodeDNSPersistDelay, flushNodeDNSCacheToDisk, *s.clock);
    s.timer->reset();
}

void flushNodeDNSCacheToDisk() {
    std::string path;
    {
        std::lock_guard lock(saver().mu);
        // dirty is cleared before the write, so a change during the write sets it again and
        // schedules another flush instead of being lost.
        if (!saver().dirty) return;
        saver().dirty = false;
        path = saver().path;
    }
    if (path.empty()) return;
    auto resolver = std::dynamic_pointer_cast<SerialHostResolver>(PackageHostResolver());
    if (!resolver) return;
    auto text = encodeNodeDNSCache(resolver->snapshot());
    if (!text) {
        LogLine(Format("node DNS cache encode: %v", text.error()));
        return;
    }
    // Written with mode 0644; a failure is only logged and dirty stays false, so the next change
    // triggers the retry.
    if (auto w = atomicWriteFile(path, *text, 0644); !w) LogLine(Format("node DNS cache write: %v", w.error()));
}

void WarmSubscriptionNodeDNSIfNeeded(std::string_view profile) {
    profile = TrimSpace(profile);
    if (profile.empty()) return;
    auto resolver = std::dynamic_pointer_cast<SerialHostResolver>(PackageHostResolver());
    if (!resolver) return;
    auto now = resolver->clock().wallNow();
    std::set<std::string> handled;
    // Each tag's server is visited; a host under several tags is refreshed once, compared ignoring
    // case.
    for (const auto& [tag, rawServer] : proxyServerFields(profile)) {
        std::string server = Trimmed(rawServer);
        if (server.empty() || net::IsIPLiteral(server)) continue;
        if (!handled.insert(ToLowerASCII(server)).second) continue;
        NodeDNSCacheEntry e = resolver->peekEntry(server);
        // Skipped while an address is cached and not yet due; RecalibrateHost queues the refresh
        // and returns without waiting.
        if (!e.ip.empty() && now < e.refreshAt) continue;
        resolver->RecalibrateHost(server);
    }
}

}  // namespace ovrin::dns
