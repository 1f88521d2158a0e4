// The dns and route sections of the core configuration.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ovrin::config {

struct RoutingInputs {
    const std::vector<nlohmann::json>* nodes = nullptr;  // usable proxy nodes
    std::string selectedTag;
    bool ruleMode = false;
    bool useLocalRecursive = false;
    bool rejectQUIC = false;
    std::string ruleSetDir;
    std::vector<std::string> customProxyDomains;
    std::vector<std::string> customDirectDomains;
};

struct RoutingSections {
    nlohmann::json dns;
    nlohmann::json route;
    bool hasRuleSets = false;  // a catalogue file is present (either mode)
};

RoutingSections buildRoutingSections(const RoutingInputs& in);

// Trims and lower-cases each entry, removes one leading "*.", one leading dot
// and one trailing dot, drops empties and repeats, keeps first-seen order.
std::vector<std::string> cleanDomainSuffixList(const std::vector<std::string>& list);

// Host names among the nodes' servers: lower-cased, without IP literals,
// unique, in ascending byte order.
std::vector<std::string> nodeDomains(const std::vector<nlohmann::json>& nodes);

}  // namespace ovrin::config
