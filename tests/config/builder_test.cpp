/*
 * Tests config::Build, which turns a subscription profile in JSON into one compact JSON document.
 * Its inputs are the selected node, the mode text, the profile, the clash API secret, a rule-set
 * directory, an IPv6 flag, and the custom proxy and direct domain lists. The tests cover the order
 * of its error messages and how proxy outbounds are cleaned. They also cover the closing selector
 * group, the choice of DNS path, mode parsing, the fixed sections and key order, odd value types,
 * and depth and size limits. ListProxyTags and DNSSummary from the same module appear alongside.
 */
#include "config/builder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/profile.h"

namespace ovrin::config {
namespace {

using nlohmann::json;

// Fills in the arguments these tests do not vary: the secret "s3cret", no rule-set directory and
// the IPv6 flag off.
Result<BuildResult> build(std::string_view profile, std::string_view node = "", std::string_view mode = "rule",
                          std::vector<std::string> proxy = {}, std::vector<std::string> direct = {}) {
    return Build(node, mode, profile, "s3cret", "", false, proxy, direct);
}

// Parses the output again and returns its outbounds array for structural comparison.
json outboundsOf(const BuildResult& r) { return json::parse(r.JSON)["outbounds"]; }

// The cases show which check wins. A blank profile fails before the secret is looked at, and "{}"
// with a blank secret fails on the secret before outbounds are checked. Selector, direct, block
// and dns entries never count as proxies. The node name is trimmed (" zz " becomes "zz") but
// matched case-sensitively ("abc" does not find "Abc"). A node with an xhttp transport is dropped,
// so it cannot be selected.
TEST(Build, FailuresInOrder) {
    struct Case {
        std::string_view profile;
        std::string_view secret;
        std::string_view node;
        const char* want;
    } cases[] = {
        {" \n ", "", "", "subscription empty"},
        {"{}", "  ", "", "clash api secret is empty"},
        {"{oops", "s", "", "subscription json: "},
        {"[1]", "s", "", "subscription missing outbounds"},
        {"\"text\"", "s", "", "subscription missing outbounds"},
        {R"({"outbounds":{}})", "s", "", "subscription missing outbounds"},
        {R"({"outbounds":[]})", "s", "", "subscription missing outbounds"},
        {R"({"outbounds":[{"type":"selector","tag":"g"},{"type":"direct","tag":"d"},{"type":"block","tag":"b"},{"type":"dns","tag":"x"}]})",
         "s", "", "no usable proxy outbounds"},
        {R"({"outbounds":[{"type":"vless","tag":"a"}]})", "s", " zz ", "selected node not found: zz"},
        {R"({"outbounds":[{"type":"vless","tag":"a"},{"type":"vless","tag":"x","transport":{"type":"xhttp"}}]})", "s",
         "x", "selected node not found: x"},
        {R"({"outbounds":[{"type":"vless","tag":"Abc"}]})", "s", "abc", "selected node not found: abc"},
    };
    for (const auto& c : cases) {
        auto r = Build(c.node, "rule", c.profile, c.secret, "", false, {}, {});
        ASSERT_FALSE(r) << c.profile;
        // Only a prefix is compared, because the JSON error continues with the parser's own
        // detail.
        EXPECT_TRUE(r.error().message().starts_with(c.want)) << c.profile << " -> " << r.error().message();
    }
}

// Build keeps the parser's error as the cause and prefixes its message with "subscription json: ".
TEST(Build, ParseErrorStaysTestable) {
    auto inner = parseProfile("{oops");
    ASSERT_FALSE(inner);
    auto r = build("{oops");
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().message(), "subscription json: " + inner.error().message());
}

// Tag " hk " is trimmed and the numeric tag 7 becomes "7". Entries with a missing or null tag are
// dropped, and the type keeps its case. The node keys "dns" and "ovrin" are removed. A default
// domain_resolver is added only where the node has none. Two proxies plus direct, block and the
// selector give five outbounds, and the selector lists the proxies with the selected one as
// default.
TEST(Build, TrimmedTagsTypesKeptAndPrivateKeysRemoved) {
    auto r = build(R"({"outbounds":[
        {"type":"VLESS","tag":" hk ","server":"h.example","dns":{"a":1},"ovrin":{"b":2},"tls":{"enabled":true}},
        {"type":"trojan","tag":7,"domain_resolver":"mine"},
        {"type":"vmess"},{"type":"vmess","tag":null}]})");
    ASSERT_TRUE(r) << r.error().message();
    json obs = outboundsOf(*r);
    ASSERT_EQ(obs.size(), 5u);
    EXPECT_EQ(obs[0], json::parse(R"({"type":"VLESS","tag":"hk","server":"h.example","tls":{"enabled":true},
                                       "domain_resolver":"ovrin-dns-node-tencent-udp"})"));
    EXPECT_EQ(obs[1], json::parse(R"({"type":"trojan","tag":"7","domain_resolver":"mine"})"));
    EXPECT_EQ(obs[2], json::parse(R"({"type":"direct","tag":"direct"})"));
    EXPECT_EQ(obs[3], json::parse(R"({"type":"block","tag":"block"})"));
    EXPECT_EQ(obs[4], json::parse(R"({"type":"selector","tag":"ovrin-active","outbounds":["hk","7"],
                                       "default":"hk","interrupt_exist_connections":true})"));
    EXPECT_EQ(r->SelectedTag, "hk");
    EXPECT_EQ(r->ProxyCount, 2);
    // RejectQUIC follows the selected node's type, matched as vless without regard to case.
    EXPECT_TRUE(r->RejectQUIC);  // VLESS in capitals
}

// The xhttp check ignores case, and a dropped node is counted. One proxy plus direct, block and
// the selector gives four outbounds.
TEST(Build, DroppedTransportCounted) {
    auto r = build(R"({"outbounds":[{"type":"vmess","tag":"a"},{"type":"vmess","tag":"b","transport":{"type":"XHTTP"}}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ProxyCount, 1);
    EXPECT_EQ(r->DroppedCount, 1);
    EXPECT_EQ(outboundsOf(*r).size(), 4u);
}

TEST(Build, SelectedNodeExplicitOrFirst) {
    const char* profile = R"({"outbounds":[{"type":"trojan","tag":"a"},{"type":"vless","tag":"b"}]})";
    // A blank node name falls back to the first proxy in profile order.
    auto first = build(profile, "  ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->SelectedTag, "a");
    EXPECT_FALSE(first->RejectQUIC);
    auto second = build(profile, " b ");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->SelectedTag, "b");
    EXPECT_TRUE(second->RejectQUIC);
    // Index 4 is the selector: two proxies, then direct and block.
    EXPECT_EQ(outboundsOf(*second)[4]["default"], "b");
}

TEST(Build, NodeLocalRecursiveDNS) {
    struct Case {
        const char* unbound;
        bool want;
    } cases[] = {
        {R"(" NODE.example.com ")", true},
        {R"([1, null, {"x":1}, "other.example", "node.EXAMPLE.com"])", true},
        {R"([7, "other.example"])", false},
        {R"("")", false},
        {R"({"server":"node.example.com"})", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        // The case's raw JSON is spliced in as the value of ovrin.dns.unbound, beside a single
        // trojan node whose server carries spaces.
        std::string profile = std::string(R"({"ovrin":{"dns":{"unbound":)") + c.unbound +
                              R"(}},"outbounds":[{"type":"trojan","tag":"n","server":" node.example.com "}]})";
        auto r = build(profile);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->UseLocalRecursive, c.want) << c.unbound;
        json doc = json::parse(r->JSON);
        EXPECT_EQ(doc["log"]["level"], c.want ? "info" : "warn");
        if (c.want) {
            EXPECT_EQ(DNSSummary(&*r), "dns=unbound type=tcp dest=127.0.0.1:53 detour=n");
        } else {
            EXPECT_EQ(DNSSummary(&*r), "dns=doh type=https dest=dns.google:443 detour=n");
        }
    }
    // Without a build result the summary is the placeholder "dns=?".
    EXPECT_EQ(DNSSummary(nullptr), "dns=?");
}

// Only "rule" counts as rule mode, after trimming and ignoring case. Empty text, "global" and
// "rules" all give global mode.
TEST(Build, ModeText) {
    struct Case {
        const char* mode;
        bool rule;
    } cases[] = {{"rule", true}, {" RuLe ", true}, {"RULE", true}, {"global", false}, {"", false}, {"rules", false}};
    for (const auto& c : cases) {
        auto r = build(R"({"outbounds":[{"type":"trojan","tag":"n"}]})", "", c.mode);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->RuleMode, c.rule) << c.mode;
    }
}

// The secret is trimmed ("  key  " becomes "key") and the profile's own log section is replaced.
// The clash default_mode stays "Rule" even in global mode. Object keys come out in byte order: the
// document opens with "dns", and node keys run aa, domain_resolver, tag, type, zz. There are no
// newlines in the output.
TEST(Build, FixedSectionsAndByteOrderedKeys) {
    auto r = Build("", "global", R"({"log":{"level":"debug"},"outbounds":[{"type":"socks","tag":"n","zz":1,"aa":2}]})",
                   "  key  ", "", true, {}, {});
    ASSERT_TRUE(r);
    json doc = json::parse(r->JSON);
    EXPECT_EQ(doc["inbounds"], json::parse(R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":7890}])"));
    EXPECT_EQ(doc["experimental"], json::parse(R"({"clash_api":{"external_controller":"127.0.0.1:9090","secret":"key","default_mode":"Rule"}})"));
    EXPECT_EQ(doc["log"], json::parse(R"({"level":"warn","timestamp":true})"));
    EXPECT_TRUE(r->JSON.starts_with(R"({"dns":{"final":"ovrin-dns-remote","rules":[],"servers":[)")) << r->JSON.substr(0, 80);
    EXPECT_NE(r->JSON.find(R"({"aa":2,"domain_resolver":"ovrin-dns-node-tencent-udp","tag":"n","type":"socks","zz":1})"),
              std::string::npos);
    EXPECT_EQ(r->JSON.find('\n'), std::string::npos);
    // The IPv6 flag does not change the document.
    auto other = Build("", "global", R"({"log":{"level":"debug"},"outbounds":[{"type":"socks","tag":"n","zz":1,"aa":2}]})",
                       "key", "", false, {}, {});
    // This differs from the first build in the flag and in the untrimmed secret, yet yields the
    // same bytes.
    EXPECT_EQ(other->JSON, r->JSON);
}

TEST(Build, OddFieldTypesNeverCrash) {
    const char* profiles[] = {
        R"({"outbounds":[{"type":["vless"],"tag":"a"},{"type":"vless","tag":{"x":1}},{"type":"vless","tag":"ok","server":[1,2],"transport":"xhttp"}]})",
        R"({"outbounds":[{"type":"vless","tag":"ok","server":{"a":1},"transport":{"type":["xhttp"]}}],"ovrin":{"dns":[1]}})",
        R"({"outbounds":[{"type":"vless","tag":1.5,"server":3},{"type":"vless","tag":2.0,"server":true}],"ovrin":"x"})",
        R"({"outbounds":[null,1,"s",[],{"type":true,"tag":"t"},{"type":"http","tag":false,"transport":null}]})",
    };
    std::vector<std::vector<std::string>> want = {{"ok"}, {"ok"}, {"1.5", "2"}, {"false"}};
    for (size_t i = 0; i < std::size(profiles); ++i) {
        auto r = build(profiles[i]);
        ASSERT_TRUE(r) << profiles[i] << ": " << r.error().message();
        // The last outbound is the selector, whose list holds exactly the kept tags.
        json sel = outboundsOf(*r).back()["outbounds"];
        EXPECT_EQ(sel.get<std::vector<std::string>>(), want[i]) << profiles[i];
    }
}

// 100000 nested brackets are refused with the depth message, and ListProxyTags refuses the same
// document.
TEST(Build, DeepAndHugeDocuments) {
    std::string deep = R"({"outbounds":[{"type":"vless","tag":"a","x":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}]}";
    auto r = build(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "subscription json: nested deeper than 128 levels");
    auto tags = ListProxyTags(deep);
    ASSERT_FALSE(tags);

    // Brackets inside strings do not count as nesting.
    std::string quoted = R"({"outbounds":[{"type":"vless","tag":"a","x":")" + std::string(1000, '[') + "\"}]}";
    EXPECT_TRUE(build(quoted));

    // 20000 nodes, each with a 200-character password, plus "last" give 20001 proxies, with the
    // final one selected.
    std::string huge = R"({"outbounds":[)";
    for (int i = 0; i < 20000; ++i) {
        huge += R"({"type":"trojan","tag":"n)" + std::to_string(i) + R"(","server":"h)" + std::to_string(i) +
                R"(.example","password":")" + std::string(200, 'p') + "\"},";
    }
    huge += R"({"type":"trojan","tag":"last"}]})";
    auto big = build(huge, "last");
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(big->ProxyCount, 20001);

    // Cutting the document in half leaves unbalanced JSON, which fails as a parse error.
    std::string truncated = huge.substr(0, huge.size() / 2);
    auto bad = build(truncated);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("subscription json: ")) << bad.error().message();
}

}  // namespace
}  // namespace ovrin::config
