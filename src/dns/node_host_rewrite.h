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

// Tag -> masked hint ("203.0.*.* T") from the resolver's cache only.
std::map<std::string, std::string> MaskedCachedIPv4ByTag(std::string_view profile,
                                                         const std::shared_ptr<HostResolver>& resolver);
std::string MaskedCachedIPv4ForTag(std::string_view profile, std::string_view tag,
                                   const std::shared_ptr<HostResolver>& resolver);

}  // namespace ovrin::dns
