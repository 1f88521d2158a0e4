// Client of the core's Clash-compatible control API on 127.0.0.1:9090. It
// goes straight to the loopback address, never through any proxy. A value
// has no mutable state and may be used from several threads at once.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/session_ports.h"

namespace ovrin::session {

inline constexpr std::string_view kSelectorTag = "ovrin-active";

struct ProxyHistory {
    int Delay = 0;  // milliseconds
    std::chrono::system_clock::time_point Time;
};

// The time left until the context's deadline when that is above 0 and
// below 8 s; 8 s otherwise.
Duration clashClientTimeout(const Context& ctx);

struct ClashAPI {
    std::string BaseURL = std::string(kClashAPIBaseURL);
    std::string Secret;  // trimmed; empty: no Authorization header

    // One request; a 2xx reply's JSON goes into `dest` when given.
    Status doRequest(const Context& ctx, std::string_view method, std::string_view path,
                     const nlohmann::json* body, nlohmann::json* dest) const;
    // Polls GET /version every 40 ms until it answers or the context ends.
    Status WaitReady(const Context& ctx) const;
    Status SelectProxy(const Context& ctx, std::string_view group, std::string_view name) const;
    // Per proxy, its last history entry when that has a positive delay.
    Result<std::map<std::string, ProxyHistory>> ProxyHistories(const Context& ctx) const;
    // Proxy name to delay; `timeoutMs` of 0 or less means 12000, an empty
    // test address the endpoints table's latency URL.
    Result<std::map<std::string, int>> GroupDelay(const Context& ctx, std::string_view group, std::string_view testURL,
                                                  int timeoutMs) const;
};

// POST /cache/dns/flush with its own 2 s deadline; logs the outcome.
// Nothing happens for an empty secret.
void flushDNSCacheWithSecret(std::string_view secret);

// An RFC 3339 date-time ("2006-01-02T15:04:05.999Z07:00").
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace ovrin::session
