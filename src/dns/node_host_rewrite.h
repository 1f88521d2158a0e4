// Rewriting the profile's node hosts to IPv4 addresses before every build,
// the profile readers that compare two runtime profiles, and the masked
// address hints of the node list.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "dns/node_resolver.h"

namespace ovrin::dns {

// "selected node dns unavailable", tested by identity.
const Error& errSelectedNodeDNSUnavailable();

constexpr int kMaxLookupsInFlight = 10;

// Rewrites node `server` names to addresses (and fills an empty
// tls.server_name with the old name). See the flags' table in the callers.
Result<std::string> prepareSubscriptionForBuild(const Context& ctx, std::string_view profile,
                                                std::string_view selectedTag, const std::shared_ptr<HostResolver>& resolver,
                                                bool allNodes, bool freshSelected, bool cachedOnly);

// Looks `hosts` up with at most ten lookups in flight; the map is keyed by
// the lower-cased host. Fails when a required host has no address.
Result<std::map<std::string, std::string>> resolveNodeHosts(const Context& ctx, const std::vector<std::string>& hosts,
                                                            const std::shared_ptr<HostResolver>& resolver,
                                                            const std::set<std::string>& required, bool freshSelected,
                                                            bool cachedOnly);

// Lower-cased trimmed tag -> trimmed server of every proxy outbound.
std::map<std::string, std::string> proxyServerFields(std::string_view profile);
bool sameProxyServers(std::string_view a, std::string_view b);
bool selectedProxyServerCovered(std::string_view current, std::string_view candidate, std::string_view selectedTag);

// What the masked hints read from a profile: trimmed tag -> trimmed server
// of every proxy outbound that has both, IPv6 servers left out. Parsing is
// the costly part, so it is done once per profile, not once per hint.
using HintServers = std::map<std::string, std::string>;
HintServers hintServersByTag(std::string_view profile);

// Tag -> masked hint ("203.0.*.* T") from the resolver's cache only.
std::map<std::string, std::string> MaskedCachedIPv4ByTag(const HintServers& servers,
                                                         const std::shared_ptr<HostResolver>& resolver);
// The hint under the exact tag when there is one, else that of the first
// tag equal to it ignoring case.
std::string MaskedCachedIPv4ForTag(const HintServers& servers, std::string_view tag,
                                   const std::shared_ptr<HostResolver>& resolver);

}  // namespace ovrin::dns
