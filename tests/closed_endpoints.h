// The public endpoints on a closed loopback port: name lookups and rule-set
// downloads fail at once instead of leaving the machine.
#pragma once

#include "net/endpoints.h"

namespace ovrin::testing {

inline net::PublicEndpoints ClosedLoopbackEndpoints() {
    net::PublicEndpoints ep;
    ep.aliResolverIP = ep.tencentResolverIP = "127.0.0.1";
    ep.aliResolverPort = ep.tencentResolverPort = 9;
    ep.ruleSetBaseURL = "http://127.0.0.1:9";
    return ep;
}

}  // namespace ovrin::testing
