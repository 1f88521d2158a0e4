// The built-in tables the dns and route sections draw on. Rule-set groups
// name catalogue tags; the suffix tables come from the product settings.
#pragma once

#include <string>
#include <vector>

namespace ovrin::config {

// Chinese services sent direct in rule mode.
const std::vector<std::string>& cnServiceRuleSets();
// Services sent through the node in rule mode; ends with streamingRuleSets.
const std::vector<std::string>& proxyServiceRuleSets();
const std::vector<std::string>& streamingRuleSets();
const std::vector<std::string>& cnRuleSets();
const std::vector<std::string>& privateRuleSets();

const std::vector<std::string>& directShoppingSuffixes();
const std::vector<std::string>& proxyDomainSuffixes();
const std::vector<std::string>& cnDomainSuffixes();
const std::vector<std::string>& directExtraSuffixes();
const std::vector<std::string>& publicDoHHosts();

// Chinese public resolvers: always direct, so node-domain lookups never loop
// through the node.
const std::vector<std::string>& cnPublicDNSCIDRs();
// Remote-desktop programs: always direct, so a remote session survives a
// node that stops working.
const std::vector<std::string>& remoteDesktopProcessNames();
const std::vector<std::string>& publicDoHCIDRs();

}  // namespace ovrin::config
