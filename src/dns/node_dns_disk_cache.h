// The resolver's cache on disk (node_dns_cache.json in the data directory):
// loaded once at start, written 400 ms after the last change, and a start-up
// pass that refreshes the stored subscription's missing or due hosts.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "dns/node_resolver.h"

namespace ovrin::dns {

constexpr std::chrono::milliseconds kNodeDNSPersistDelay{400};

// Sets the file; while it is empty, saving does nothing.
void SetNodeDNSCachePath(std::string path);
std::string NodeDNSCachePath();
// The clock of the save timer (tests pass a ManualClock).
void SetNodeDNSPersistClock(Clock& clock);

// Reads the file into the process-wide resolver. Silent when it is missing.
void LoadNodeDNSCacheFromDisk();
// Marks the cache dirty and (re)arms the 400 ms save timer.
void scheduleNodeDNSPersist();
// Writes the whole cache when it is dirty.
void flushNodeDNSCacheToDisk();
// Starts background refreshes for the profile's hosts that are missing or due.
void WarmSubscriptionNodeDNSIfNeeded(std::string_view profile);

// The file text of a cache: hosts in byte order, members ips, trust,
// refreshAt, source; entries without an address are left out.
Result<std::string> encodeNodeDNSCache(const std::map<std::string, NodeDNSCacheEntry>& cache);
// Reads a file text; `now` dates entries whose refreshAt is missing or <= 0.
Result<std::map<std::string, NodeDNSCacheEntry>> decodeNodeDNSCache(std::string_view text,
                                                                   std::chrono::system_clock::time_point now);

}  // namespace ovrin::dns
