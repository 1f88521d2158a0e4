// The rule-set catalogue: the 46 rule sets rule mode routes by, their file
// names, download sources and the files a connect cannot do without.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrin::config {

struct RuleSetEntry {
    std::string tag;         // rule-set name, e.g. "geosite-cn"
    std::string fileName;    // tag + ".srs"
    std::string sourcePath;  // path on the raw-file host, e.g. "/SagerNet/sing-geosite/rule-set/geosite-cn.srs"
};

// Catalogue order; also the order of the route's rule_set list.
const std::vector<RuleSetEntry>& ruleSetCatalog();
// The same entries in the order the refresh downloads them (the two geoip
// files first).
const std::vector<RuleSetEntry>& ruleSetDownloadOrder();
// The catalogue entry with this tag, or nullptr.
const RuleSetEntry* findRuleSet(std::string_view tag);

// Files whose absence forces a refresh after connect, in this order.
const std::vector<std::string>& criticalRuleSetFiles();

}  // namespace ovrin::config
