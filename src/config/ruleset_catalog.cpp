/*
 * Defines the rule-set catalogue: one entry per tag in kCatalogTags, whose order is the catalogue
 * order and so the order of the route's rule_set list. makeEntry builds the entries on first use,
 * and function-local statics keep them. The download order puts kDownloadFirst ahead and the rest
 * after it in catalogue order.
 */
#include "config/ruleset_catalog.h"

#include <string_view>

namespace ovrin::config {

namespace {

constexpr std::string_view kCatalogTags[] = {
    "geosite-cn",          "geosite-private",  "geosite-apple",     "geosite-icloud",
    "geoip-cn",            "geoip-private",    "geosite-google",    "geosite-whatsapp",
    "geosite-facebook",    "geosite-twitter",  "geosite-instagram", "geosite-youtube",
    "geosite-tiktok",      "geosite-netflix",  "geosite-disney",    "geosite-spotify",
    "geosite-hbo",         "geosite-hulu",     "geosite-primevideo", "geosite-abema",
    "geosite-bahamut",     "geosite-dazn",     "geosite-apple-tvplus", "geosite-discoveryplus",
    "geosite-fox",         "geosite-cbs",      "geosite-viu",       "geosite-bbc",
    "geosite-telegram",    "geosite-naver",    "geosite-zoom",      "geosite-linkedin",
    "geosite-kakao",       "geosite-snap",     "geosite-tencent",   "geosite-jd",
    "geosite-douyin",      "geosite-kuaishou", "geosite-xiaohongshu", "geosite-bilibili",
    "geosite-pinduoduo",   "geosite-amap",     "geosite-meituan",   "geosite-baidu",
    "geosite-jlc",         "geosite-alibaba",
};

// The refresh fetches these first; the rest follow in catalogue order.
constexpr std::string_view kDownloadFirst[] = {
    "geoip-cn", "geoip-private", "geosite-cn", "geosite-private", "geosite-apple", "geosite-icloud",
};

// A geoip- prefix selects the geoip repository path and anything else the geosite one; e.g.
// "geoip-cn" gives the file "geoip-cn.srs" under the sing-geoip rule-set path.
RuleSetEntry makeEntry(std::string_view tag) {
    std::string fileName = std::string(tag) + ".srs";
    std::string_view repo = tag.starts_with("geoip-") ? "/SagerNet/sing-geoip/rule-set/"
                                                      : "/SagerNet/sing-geosite/rule-set/";
    return RuleSetEntry{std::string(tag), fileName, std::string(repo) + fileName};
}

}  // namespace

const std::vector<RuleSetEntry>& ruleSetCatalog() {
    static const std::vector<RuleSetEntry> catalog = [] {
        std::vector<RuleSetEntry> out;
        for (std::string_view tag : kCatalogTags) out.push_back(makeEntry(tag));
        return out;
    }();
    return catalog;
}

const std::vector<RuleSetEntry>& ruleSetDownloadOrder() {
    static const std::vector<RuleSetEntry> order = [] {
        std::vector<RuleSetEntry> out;
        for (std::string_view tag : kDownloadFirst) out.push_back(makeEntry(tag));
        // Skips tags already taken from kDownloadFirst. Every one of them is in kCatalogTags, so
        // each catalogue tag appears exactly once.
        for (const RuleSetEntry& e : ruleSetCatalog()) {
            bool early = false;
            for (std::string_view tag : kDownloadFirst) early = early || e.tag == tag;
            if (!early) out.push_back(e);
        }
        return out;
    }();
    return order;
}

// Linear scan of the catalogue; the pointer refers to the static vector and stays valid for the
// program's life.
const RuleSetEntry* findRuleSet(std::string_view tag) {
    for (const RuleSetEntry& e : ruleSetCatalog()) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

// Names files, not tags; MissingCriticalRuleSetFiles checks them in this order.
const std::vector<std::string>& criticalRuleSetFiles() {
    static const std::vector<std::string> files = {"geosite-cn.srs", "geosite-douyin.srs", "geoip-cn.srs"};
    return files;
}

}  // namespace ovrin::config
