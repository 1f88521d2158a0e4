// The configuration builder: the profile and the user's choices in, the
// complete core configuration out. Pure apart from one look at the rule-set
// directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::config {

struct BuildResult {
    std::string JSON;  // the configuration document, compact, keys in byte order
    std::string SelectedTag;
    int ProxyCount = 0;
    bool RuleMode = false;
    bool RejectQUIC = false;
    bool HasRuleSets = false;
    int DroppedCount = 0;
    bool UseLocalRecursive = false;
    std::string RemoteDNSType;
    std::string RemoteDNSServer;
    int RemoteDNSPort = 0;
    std::string RemoteDNSDetour;
};

// "dns=unbound|doh type=… dest=host:port detour=…" for the log; "dns=?"
// without a result.
std::string DNSSummary(const BuildResult* result);

// Builds the configuration. `node` empty means the first usable node; `mode`
// is rule mode when it reads "rule" (any case, trimmed). The IPv6 flag does
// not change the document: DNS is IPv4-only either way.
Result<BuildResult> Build(std::string_view node, std::string_view mode, std::string_view profile,
                          std::string_view secret, std::string_view ruleSetDir, bool ipv6LeakProtection,
                          const std::vector<std::string>& customProxyDomains,
                          const std::vector<std::string>& customDirectDomains);

}  // namespace ovrin::config
