/*
 * Pins the rule-set catalogue and the lists derived from it. It checks the 46 entries, the file
 * name and download path each entry takes from its tag, the download order, the critical files and
 * lookup by tag.
 */
#include "config/ruleset_catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace ovrin::config {
namespace {

TEST(RuleSetCatalog, FortySixUniqueEntriesWithTheirSources) {
    const auto& catalog = ruleSetCatalog();
    ASSERT_EQ(catalog.size(), 46u);
    std::set<std::string> tags;
    for (const auto& e : catalog) {
        tags.insert(e.tag);
        EXPECT_EQ(e.fileName, e.tag + ".srs");
        // Tags starting with geoip- come from sing-geoip and all others from sing-geosite; for
        // example geoip-cn gives /SagerNet/sing-geoip/rule-set/geoip-cn.srs.
        std::string repo = e.tag.starts_with("geoip-") ? "sing-geoip" : "sing-geosite";
        EXPECT_EQ(e.sourcePath, "/SagerNet/" + repo + "/rule-set/" + e.fileName);
    }
    // The set ends up with 46 members only if no tag repeats.
    EXPECT_EQ(tags.size(), 46u);
    EXPECT_EQ(catalog.front().tag, "geosite-cn");
    EXPECT_EQ(catalog[4].tag, "geoip-cn");
    EXPECT_EQ(catalog.back().tag, "geosite-alibaba");
}

TEST(RuleSetCatalog, DownloadOrderStartsWithGeoipThenFollowsCatalogue) {
    const auto& order = ruleSetDownloadOrder();
    ASSERT_EQ(order.size(), 46u);
    std::vector<std::string> head;
    for (size_t i = 0; i < 7; ++i) head.push_back(order[i].tag);
    EXPECT_EQ(head, (std::vector<std::string>{"geoip-cn", "geoip-private", "geosite-cn", "geosite-private",
                                              "geosite-apple", "geosite-icloud", "geosite-google"}));
    // Index 6 overlaps the head check; from there on the order matches the catalogue index for
    // index.
    for (size_t i = 6; i < 46; ++i) EXPECT_EQ(order[i].tag, ruleSetCatalog()[i].tag) << i;
}

TEST(RuleSetCatalog, CriticalFilesAndLookup) {
    EXPECT_EQ(criticalRuleSetFiles(), (std::vector<std::string>{"geosite-cn.srs", "geosite-douyin.srs", "geoip-cn.srs"}));
    ASSERT_NE(findRuleSet("geosite-jlc"), nullptr);
    EXPECT_EQ(findRuleSet("geosite-jlc")->fileName, "geosite-jlc.srs");
    // An unknown tag yields a null pointer rather than failing.
    EXPECT_EQ(findRuleSet("geosite-nope"), nullptr);
}

}  // namespace
}  // namespace ovrin::config
