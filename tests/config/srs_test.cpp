// The rule-set writer, proved by our reader and fixed bytes. Native only:
// the writer is a build-machine tool.
#include <gtest/gtest.h>

#include "config/bundled_rulesets.h"
#include "rule_lists.h"
#include "srs.h"

namespace ovrin::srs {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

TEST(Srs, TinyRuleSetHasTheKnownBytes) {
    std::vector<Rule> rules = {Rule{.items = {Item{ItemType::DomainKeyword, {"a"}, {}}}}};
    EXPECT_EQ(EncodeRules(rules), bytes({0x01, 0x00, 0x03, 0x01, 0x01, 0x61, 0xFF, 0x00}));

    // The same rule set as a file whose zlib stream is one stored block.
    std::string file = bytes({'S', 'R', 'S', 0x01, 0x78, 0x01, 0x01, 0x08, 0x00, 0xF7, 0xFF,
                              0x01, 0x00, 0x03, 0x01, 0x01, 0x61, 0xFF, 0x00, 0x03, 0x4C, 0x01, 0x67});
    auto read = Read(file);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, rules);
    auto written = Write(rules);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->starts_with(std::string_view("SRS\x01", 4)));
}

TEST(Srs, WriteReadRoundTrip) {
    auto v4 = ParseCIDR("10.0.0.0/8").value();
    auto v6 = ParseCIDR("fc00::/7").value();
    std::vector<Rule> rules = {
        Rule{.items = {Item{ItemType::DomainRegex, {SuffixRegex("example.com"), "^a\\.b$"}, {}},
                       Item{ItemType::DomainKeyword, {"google", std::string(300, 'k')}, {}}}},
        Rule{.items = {Item{ItemType::IPCIDR, {}, {v4, v6}}}, .invert = true},
        Rule{.items = {Item{ItemType::ProcessName, {"QQ.exe", "微信.exe"}, {}}}},
        Rule{.logical = true, .orMode = true,
             .subRules = {Rule{.items = {Item{ItemType::DomainKeyword, {"x"}, {}}}},
                          Rule{.logical = true, .subRules = {Rule{}}, .invert = true}}},
    };
    auto file = Write(rules);
    ASSERT_TRUE(file);
    auto back = Read(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, rules);
}

TEST(Srs, BadFilesAreRefused) {
    std::string good = Write({Rule{.items = {Item{ItemType::DomainKeyword, {"abc"}, {}}}}}).value();
    std::string wrongVersion = good;
    wrongVersion[3] = 2;
    std::vector<std::string> bad = {"", "SRS", "XYZ\x01", wrongVersion, good.substr(0, good.size() - 3), good + "x",
                                    std::string("SRS\x01", 4) + "garbage"};
    for (const std::string& f : bad) EXPECT_FALSE(Read(f)) << f.size();

    // Bodies: unknown item, truncated lengths, huge counts, wrong address size.
    std::vector<std::string> badBodies = {
        bytes({0x01, 0x00, 0x02, 0x00, 0xFF, 0x00}),
        bytes({0x01, 0x00, 0x03, 0x01, 0x05, 0x61}),
        bytes({0x01, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
        bytes({0x01, 0x00, 0x06, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 1, 2, 3, 0x03, 1, 2, 3, 0xFF, 0x00}),
        bytes({0x01, 0x00, 0x06, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0x04, 1, 2, 3, 4, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0xFF, 0x00}),
        bytes({0x01, 0x02}),
        bytes({0x01, 0x01, 0x05, 0x00, 0x00}),
        bytes({0x01, 0x00, 0xFF, 0x02}),
        bytes({0x02}),
        bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
    };
    for (const std::string& b : badBodies) EXPECT_FALSE(DecodeRules(b)) << testing::PrintToString(b);

    std::string deep;
    deep += '\x01';
    for (int i = 0; i < 100; ++i) deep += bytes({0x01, 0x00, 0x01});
    EXPECT_FALSE(DecodeRules(deep));
}

TEST(Srs, CidrsAndRangeMerging) {
    auto r = ParseCIDR("192.168.1.77/16").value();
    EXPECT_EQ(r.first, (std::vector<uint8_t>{192, 168, 0, 0}));
    EXPECT_EQ(r.last, (std::vector<uint8_t>{192, 168, 255, 255}));
    auto v6 = ParseCIDR("2408:8000::/20").value();
    EXPECT_EQ(v6.first[0], 0x24);
    EXPECT_EQ(v6.first[1], 0x08);
    EXPECT_EQ(v6.last[1], 0x08);
    EXPECT_EQ(v6.first[2], 0x80);
    EXPECT_EQ(v6.last[2], 0x8F);
    EXPECT_EQ(v6.last[15], 0xFF);
    for (const char* bad : {"1.2.3.4", "1.2.3/8", "1.2.3.4/33", "256.0.0.0/8", "::1::/8", "1:2:3:4:5:6:7:8:9/64", "x/1"})
        EXPECT_FALSE(ParseCIDR(bad)) << bad;

    auto merged = NormalizeRanges({ParseCIDR("::1/128").value(), ParseCIDR("10.1.0.0/16").value(),
                                   ParseCIDR("10.0.0.0/16").value(), ParseCIDR("10.0.5.0/24").value(),
                                   ParseCIDR("10.3.0.0/16").value()});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].first, (std::vector<uint8_t>{10, 0, 0, 0}));  // 10.0/16 + 10.1/16 touch
    EXPECT_EQ(merged[0].last, (std::vector<uint8_t>{10, 1, 255, 255}));
    EXPECT_EQ(merged[1].first, (std::vector<uint8_t>{10, 3, 0, 0}));
    EXPECT_EQ(merged[2].first.size(), 16u);
}

TEST(Srs, SuffixRegexEscapes) {
    EXPECT_EQ(SuffixRegex("a-b.example.com"), "(^|\\.)a-b\\.example\\.com$");
}

TEST(RuleLists, SectionsAndErrors) {
    auto sets = ParseRuleLists("# c\n[one]\nsuffix a.com\nkeyword k\ncidr 1.0.0.0/24\nprocess p.exe\n\n[two]\nregex ^x$\n");
    ASSERT_TRUE(sets) << sets.error().message();
    ASSERT_EQ(sets->size(), 2u);
    const auto& one = sets->at("one");
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].items[0].strings, (std::vector<std::string>{"(^|\\.)a\\.com$"}));
    EXPECT_EQ(one[0].items[1].strings, (std::vector<std::string>{"k"}));
    EXPECT_EQ(one[1].items[0].type, ItemType::IPCIDR);
    EXPECT_EQ(one[2].items[0].strings, (std::vector<std::string>{"p.exe"}));
    for (const char* bad : {"suffix a.com\n", "[a]\nsuffix\n", "[a]\nfoo bar\n", "[a]\ncidr 1.2.3.4\n", "[a]\n", "[a]\n[a]\nsuffix x\n"})
        EXPECT_FALSE(ParseRuleLists(bad)) << bad;
}

TEST(BundledRuleSets, EveryFileReadsBack) {
    for (const auto& f : ovrin::config::bundledRuleSets()) {
        auto rules = Read(f.bytes);
        ASSERT_TRUE(rules) << f.name << ": " << rules.error().message();
        EXPECT_FALSE(rules->empty()) << f.name;
    }
}

}  // namespace
}  // namespace ovrin::srs
