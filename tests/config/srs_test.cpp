// The rule-set writer, proved by our reader and fixed bytes. Native only:
// the writer is a build-machine tool.
#include <gtest/gtest.h>

#include "config/bundled_rulesets.h"
#include "geoip_legacy.h"
#include "rule_lists.h"
#include "srs.h"

namespace ovrin::srs {
namespace {

// Builds a byte string from int literals, keeping only the low byte of each.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// Fixes the encoder's body bytes for one keyword rule, then checks that Read accepts a hand-made
// file holding that body and yields the same rules.
TEST(Srs, TinyRuleSetHasTheKnownBytes) {
    std::vector<Rule> rules = {Rule{.items = {Item{ItemType::DomainKeyword, {"a"}, {}}}}};
    EXPECT_EQ(EncodeRules(rules), bytes({0x01, 0x00, 0x03, 0x01, 0x01, 0x61, 0xFF, 0x00}));

    // The same rule set as a file whose zlib stream is one stored block.
    std::string file = bytes({'S', 'R', 'S', 0x01, 0x78, 0x01, 0x01, 0x08, 0x00, 0xF7, 0xFF,
                              0x01, 0x00, 0x03, 0x01, 0x01, 0x61, 0xFF, 0x00, 0x03, 0x4C, 0x01, 0x67});
    auto read = Read(file);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, rules);
    // Only the header of Write's output is compared; the body is pinned through EncodeRules and
    // the file format through Read.
    auto written = Write(rules);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->starts_with(std::string_view("SRS\x01", 4)));
}

// Covers regexes, a 300-byte keyword, mixed IPv4 and IPv6 ranges, an inverted rule, a non-ASCII
// process name and nested logical rules down to an empty sub-rule. Each of these must come back
// equal after Write then Read.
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
    // Byte 3 is the version that follows "SRS", so setting it to 2 must be refused.
    wrongVersion[3] = 2;
    // Refused files include ones that are empty, too short for the header, wrongly tagged, of the
    // wrong version, truncated by three bytes, followed by one extra byte, or holding a header
    // with no valid compressed body.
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

    // Builds a 301-byte body, one leading byte then the same three-byte group 100 times, which
    // DecodeRules must refuse.
    std::string deep;
    deep += '\x01';
    for (int i = 0; i < 100; ++i) deep += bytes({0x01, 0x00, 0x01});
    EXPECT_FALSE(DecodeRules(deep));
}

TEST(Srs, CidrsAndRangeMerging) {
    auto r = ParseCIDR("192.168.1.77/16").value();
    EXPECT_EQ(r.first, (std::vector<uint8_t>{192, 168, 0, 0}));
    EXPECT_EQ(r.last, (std::vector<uint8_t>{192, 168, 255, 255}));
    // For /20 the prefix ends inside byte 2: its high nibble 8 is kept, giving 0x80 for the first
    // address and 0x8F for the last, and every later byte of the last address is 0xFF.
    auto v6 = ParseCIDR("2408:8000::/20").value();
    EXPECT_EQ(v6.first[0], 0x24);
    EXPECT_EQ(v6.first[1], 0x08);
    EXPECT_EQ(v6.last[1], 0x08);
    EXPECT_EQ(v6.first[2], 0x80);
    EXPECT_EQ(v6.last[2], 0x8F);
    EXPECT_EQ(v6.last[15], 0xFF);
    // Rejected forms include a missing prefix, a short IPv4 address, a prefix over 32, an octet
    // over 255, a doubled "::", nine IPv6 groups and a non-address.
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
    // Dots are escaped and hyphens are not, and the (^|\.) anchor matches the domain itself or any
    // subdomain.
    EXPECT_EQ(SuffixRegex("a-b.example.com"), "(^|\\.)a-b\\.example\\.com$");
}

TEST(RuleLists, SectionsAndErrors) {
    // A "#" line is skipped, a blank line does not end a section, and each [name] starts a new
    // set.
    auto sets = ParseRuleLists("# c\n[one]\nsuffix a.com\nkeyword k\ncidr 1.0.0.0/24\nprocess p.exe\n\n[two]\nregex ^x$\n");
    ASSERT_TRUE(sets) << sets.error().message();
    ASSERT_EQ(sets->size(), 2u);
    const auto& one = sets->at("one");
    // The suffix and keyword entries share rule 0 as two items, the suffix turned into a
    // DomainRegex by SuffixRegex; the cidr entry goes to rule 1 and the process entry to rule 2.
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].items[0].strings, (std::vector<std::string>{"(^|\\.)a\\.com$"}));
    EXPECT_EQ(one[0].items[1].strings, (std::vector<std::string>{"k"}));
    EXPECT_EQ(one[1].items[0].type, ItemType::IPCIDR);
    EXPECT_EQ(one[2].items[0].strings, (std::vector<std::string>{"p.exe"}));
    // Refused inputs are an entry before any section, an entry without a value, an unknown
    // keyword, a cidr without a prefix, an empty section, a repeated section, and a country entry
    // when no country data is passed.
    for (const char* bad : {"suffix a.com\n", "[a]\nsuffix\n", "[a]\nfoo bar\n", "[a]\ncidr 1.2.3.4\n", "[a]\n", "[a]\n[a]\nsuffix x\n",
                            "[a]\ncountry CN\n"})  // no country data given
        EXPECT_FALSE(ParseRuleLists(bad)) << bad;
}

TEST(RuleLists, CountryEntriesTakeTheDataBlocks) {
    // A fake country source: CN has one IPv4 and one IPv6 block, AQ has none, and any other code
    // fails.
    CountryBlocks countries = [](std::string_view code) -> Result<std::vector<IPRange>> {
        if (code == "CN") return std::vector<IPRange>{ParseCIDR("1.0.1.0/24").value(), ParseCIDR("240e::/18").value()};
        if (code == "AQ") return std::vector<IPRange>{};
        return Fail("unknown country code");
    };
    auto sets = ParseRuleLists("[geoip-cn]\ncountry CN\ncidr 1.0.2.0/23\n", countries);
    ASSERT_TRUE(sets) << sets.error().message();
    const auto& ranges = sets->at("geoip-cn").at(0).items.at(0).ranges;
    ASSERT_EQ(ranges.size(), 2u);  // 1.0.1.0/24 and 1.0.2.0/23 touch
    EXPECT_EQ(ranges[0].last, (std::vector<uint8_t>{1, 0, 3, 255}));
    EXPECT_FALSE(ParseRuleLists("[a]\ncountry XX\n", countries));
    EXPECT_FALSE(ParseRuleLists("[a]\ncountry AQ\n", countries));  // a country without blocks is a mistake
}

// The legacy country database: nodes of two 3-byte little-endian records;
// a record at or above 16776960 is a leaf holding the country number.
TEST(GeoIPLegacy, WalksTheTreeToTheCountrysBlocks) {
    // Encodes v as three little-endian bytes, the width of one record.
    auto record = [](uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF)}; };
    const uint32_t leaf = 16776960;
    // 0/1 -> country 48; 128/2 -> node 2 (128/3 -> 7, 160/3 -> 48); 192/2 -> 48.
    std::string db = record(leaf + 48) + record(1) +  //
                     record(2) + record(leaf + 48) +  //
                     record(leaf + 7) + record(leaf + 48);
    auto blocks = CountryRanges(db, 4, 48);
    ASSERT_TRUE(blocks) << blocks.error().message();
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0], ParseCIDR("0.0.0.0/1").value());
    EXPECT_EQ((*blocks)[1].first, (std::vector<uint8_t>{160, 0, 0, 0}));  // 160/3 and 192/2 touch
    EXPECT_EQ((*blocks)[1].last, (std::vector<uint8_t>{255, 255, 255, 255}));
    // No leaf holds country 9, so that lookup succeeds with no blocks.
    EXPECT_TRUE(CountryRanges(db, 4, 9).value().empty());

    // A node number past the end, and a tree deeper than the address, are refused.
    EXPECT_FALSE(CountryRanges(record(5) + record(leaf), 4, 0));
    // Node 0 points back to itself, so the walk would run past 32 bits.
    EXPECT_FALSE(CountryRanges(record(0) + record(0), 4, 0));
    // An address size of 5 bytes is refused.
    EXPECT_FALSE(CountryRanges(db, 5, 48));
    // IPv6: the IPv4-mapped and -compatible forms under ::/80 are left out.
    // A chain of left turns to ::/80, whose block is country 48; 8000::/1 is too.
    std::string chain;
    // Node i turns left to node i+1, and node 79's left leaf is country 48, which is ::/80 and
    // must be dropped. Node 0's right leaf is also 48, giving 8000::/1, and the other right leaves
    // are country 7.
    for (uint32_t node = 0; node < 80; ++node)
        chain += record(node == 79 ? leaf + 48 : node + 1) + record(node == 0 ? leaf + 48 : leaf + 7);
    auto v6 = CountryRanges(chain, 16, 48);
    ASSERT_TRUE(v6) << v6.error().message();
    ASSERT_EQ(v6->size(), 1u);
    EXPECT_EQ((*v6)[0], ParseCIDR("8000::/1").value());
}

// Every bundled file must decode and hold at least one rule.
TEST(BundledRuleSets, EveryFileReadsBack) {
    for (const auto& f : ovrin::config::bundledRuleSets()) {
        auto rules = Read(f.bytes);
        ASSERT_TRUE(rules) << f.name << ": " << rules.error().message();
        EXPECT_FALSE(rules->empty()) << f.name;
    }
}

// Tests whether one address lies in the ranges. It turns the address into a /32 or /128 range,
// depending on whether it contains a colon, and compares its bytes only with ranges of the same
// family.
bool inside(const std::vector<IPRange>& ranges, std::string_view address) {
    std::string cidr(address);
    cidr += address.find(':') == std::string_view::npos ? "/32" : "/128";
    std::vector<uint8_t> a = ParseCIDR(cidr).value().first;
    for (const auto& r : ranges) {
        if (r.first.size() == a.size() && r.first <= a && a <= r.last) return true;
    }
    return false;
}

// The built-in geoip-cn comes from the country data, both families, and
// holds the well-known Chinese services' addresses and nobody else's.
TEST(BundledRuleSets, GeoIPCNHoldsChinaAndOnlyChina) {
    const ovrin::config::BundledFile* cn = nullptr;
    for (const auto& f : ovrin::config::bundledRuleSets())
        if (f.name == "geoip-cn.srs") cn = &f;
    ASSERT_NE(cn, nullptr);
    auto rules = Read(cn->bytes);
    ASSERT_TRUE(rules) << rules.error().message();
    ASSERT_EQ(rules->size(), 1u);
    const auto& ranges = rules->at(0).items.at(0).ranges;
    // Counts each range by family from its byte length; the minimums catch a bundle built from
    // only one family or from truncated data.
    size_t v4 = 0, v6 = 0;
    for (const auto& r : ranges) (r.first.size() == 4 ? v4 : v6)++;
    EXPECT_GT(v4, 2000u);
    EXPECT_GT(v6, 100u);
    for (const char* in : {"114.114.114.114", "223.5.5.5", "180.76.76.76", "119.29.29.29", "1.2.4.8",
                           "202.96.128.86", "2400:3200::1", "240e:4c:4008::1", "2408:8899::8"})
        EXPECT_TRUE(inside(ranges, in)) << in;
    // The last one is 114.114.114.114 in IPv4-mapped form: IPv4 traffic is matched as IPv4.
    for (const char* out : {"8.8.8.8", "1.1.1.1", "9.9.9.9", "208.67.222.222", "127.0.0.1", "192.168.1.1",
                            "2001:4860:4860::8888", "2606:4700:4700::1111", "::1", "::ffff:7272:7272"})
        EXPECT_FALSE(inside(ranges, out)) << out;
}

}  // namespace
}  // namespace ovrin::srs
