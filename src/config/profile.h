// Reading the subscription profile: which outbounds are usable proxy nodes.
// The configuration builder and the tag lister share these rules.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::config {

// Outbound types that count as proxy nodes (compared in lower case).
const std::vector<std::string>& supportedOutboundTypes();
// Transport types whose outbounds are dropped (compared in lower case).
const std::vector<std::string>& unsupportedTransports();

// A field read as text: strings as they are, numbers in shortest decimal
// form, booleans as true/false, missing or null as empty. Objects and arrays
// read as empty text too: they name nothing.
std::string textValue(const nlohmann::json& object, std::string_view key);

struct ProxyCandidates {
    std::vector<nlohmann::json> nodes;  // shallow copies with trimmed tags, profile order
    int droppedCount = 0;               // dropped for an unsupported transport
};

// Usable proxy outbounds of a parsed `outbounds` array: objects with a
// non-empty trimmed tag and a supported type, minus unsupported transports.
ProxyCandidates extractProxyCandidates(const nlohmann::json& outbounds);
// The same, moving the nodes out of `outbounds`.
ProxyCandidates extractProxyCandidates(nlohmann::json&& outbounds);

// Parses a profile text; errors are the parser's own.
Result<nlohmann::json> parseProfile(std::string_view text);

// The tags of the usable proxy nodes of a profile, in profile order.
Result<std::vector<std::string>> ListProxyTags(std::string_view profile);

}  // namespace ovrin::config
