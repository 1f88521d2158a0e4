// The part of the core configuration that the stand-in core honours: the
// mixed inbound, the outbounds (direct, block, socks, http, selector, and
// proxy protocols it can only measure), domain-suffix route rules with the
// final outbound, and the Clash API controller with its secret.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace standin {

struct Outbound {
    std::string tag;
    std::string type;      // lower case
    std::string server;    // socks, http and the measured protocols
    uint16_t port = 0;
    std::string username;  // socks, http
    std::string password;
    std::vector<std::string> members;  // selector
    std::string selected;              // selector: the starting member
};

struct RouteRule {
    std::vector<std::string> domainSuffixes;
    std::string outbound;
};

struct CoreConfig {
    std::string mixedTag = "mixed-in";
    std::string mixedListen;
    uint16_t mixedPort = 0;
    std::string controllerHost;  // empty: no control API
    uint16_t controllerPort = 0;
    std::string secret;
    std::vector<Outbound> outbounds;
    std::vector<RouteRule> rules;
    std::string finalOutbound;  // the first outbound when the route names none

    const Outbound* find(std::string_view tag) const;
};

ovrin::Result<CoreConfig> ParseCoreConfig(std::string_view text);

// "host:port" with an IP literal host (IPv6 in brackets).
ovrin::Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view text);

}  // namespace standin
