/*
 * Tests the dns and route sections that Build writes. The rule order is read as short descriptions
 * per mode. Also covered: cleaning of the custom lists, DNS rules for node server domains, the
 * switch to local recursive DNS, and the default DoH servers. Rule-set entries and rules appear
 * only for the .srs files that exist in the rule-set directory.
 */
#include "config/routing.h"

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "config/builder.h"
#include "config/ruleset_catalog.h"
#include "config/ruleset_dir.h"
#include "temp_dir.h"

namespace ovrin::config {
namespace {

using nlohmann::json;

// A data directory whose "rs" folder holds the named rule-set files.
class RuleSetDir {
public:
    // Writes "<tag>.srs" with content "x" for each tag. EXPECT rather than ASSERT lets
    // construction finish and still report a failure.
    explicit RuleSetDir(const std::vector<std::string>& tags) {
        EXPECT_TRUE(MakeDirs(rs()));
        for (const std::string& tag : tags) EXPECT_TRUE(WriteFileText(JoinPath(rs(), tag + ".srs"), "x"));
    }
    std::string rs() const { return tmp_ / "rs"; }

private:
    testing::TempDir tmp_;
};

// Builds with the secret "s" and the IPv6 flag off, and reports a failed build. In that case it
// returns an empty json value.
json docFor(const std::string& profile, const std::string& mode, const std::string& ruleSetDir,
            std::vector<std::string> proxy = {}, std::vector<std::string> direct = {}, std::string node = "") {
    auto r = Build(node, mode, profile, "s", ruleSetDir, false, proxy, direct);
    EXPECT_TRUE(r) << r.error().message();
    return r ? json::parse(r->JSON) : json();
}

// A short name per rule, so that rule order reads as a list.
std::string describe(const json& rule) {
    // Keys come in sorted order, and the target keys are left out. A rule_set key is tagged with
    // its entry count. A logical reject rule thus reads "mode+no_drop+rules+type->reject", and a
    // rule holding only a sniff action reads "->sniff".
    std::string keys;
    for (auto it = rule.begin(); it != rule.end(); ++it) {
        if (it.key() == "server" || it.key() == "outbound" || it.key() == "action") continue;
        if (!keys.empty()) keys += "+";
        keys += it.key();
        if (it.key() == "rule_set") keys += "(" + std::to_string(it->size()) + ")";
    }
    // The target is the first present of server, outbound and action, or "?" if none is.
    std::string result = rule.value("server", rule.value("outbound", rule.value("action", std::string("?"))));
    return keys + "->" + result;
}

std::vector<std::string> describeAll(const json& rules) {
    std::vector<std::string> out;
    for (const json& r : rules) out.push_back(describe(r));
    return out;
}

// The vless node has a domain server, while the trojan node has an IP. So only the vless case gets
// a node-domain DNS rule and the QUIC reject row.
const char* kVless = R"({"outbounds":[{"type":"vless","tag":"v","server":"v.example"}]})";
const char* kTrojan = R"({"outbounds":[{"type":"trojan","tag":"t","server":"1.2.3.4"}]})";

// A missing rule-set directory is not an error. It simply leaves every rule-set row and the
// route's rule_set list out.
TEST(Routing, RuleModeWithoutRuleSets) {
    json doc = docFor(kVless, "rule", "/nonexistent/rs", {"p.example"}, {"d.example"});
    EXPECT_EQ(describeAll(doc["dns"]["rules"]),
              (std::vector<std::string>{"domain->ovrin-dns-node-tencent-udp", "domain_suffix->ovrin-dns-bootstrap",
                                        "domain_suffix->ovrin-dns-remote", "domain_suffix->ovrin-dns-bootstrap",
                                        "domain_suffix->ovrin-dns-remote", "domain_suffix->ovrin-dns-bootstrap",
                                        "domain_suffix->ovrin-dns-bootstrap"}));
    EXPECT_EQ(describeAll(doc["route"]["rules"]),
              (std::vector<std::string>{"->sniff", "protocol->hijack-dns", "process_name->direct", "strategy->resolve",
                                        "ip_cidr->direct", "domain_suffix->direct", "domain_suffix->ovrin-active",
                                        "domain_suffix->direct", "mode+no_drop+rules+type->reject",
                                        "domain_suffix->ovrin-active", "domain_suffix->direct", "ip_is_private->direct",
                                        "domain_suffix->direct"}));
    EXPECT_FALSE(doc["route"].contains("rule_set"));
    EXPECT_EQ(doc["route"]["final"], "ovrin-active");
    EXPECT_EQ(doc["route"]["default_domain_resolver"], "ovrin-dns-bootstrap");
    EXPECT_EQ(doc["dns"]["final"], "ovrin-dns-remote");
    EXPECT_EQ(doc["dns"]["strategy"], "ipv4_only");
    // No rule anywhere names a rule set.
    EXPECT_EQ(doc.dump().find("rule_set"), std::string::npos);
}

TEST(Routing, CustomListsAreCleaned) {
    // The trojan server is an IP, so there is no node-domain rule and the custom direct list
    // becomes DNS rule 0. Route rule 5 follows sniff, hijack-dns, process_name, resolve and
    // ip_cidr.
    json doc = docFor(kTrojan, "rule", "", {}, {" *.Example.COM. ", "example.com", "  ", ".Other.org"});
    EXPECT_EQ(doc["dns"]["rules"][0]["domain_suffix"], json::parse(R"(["example.com","other.org"])"));
    EXPECT_EQ(doc["route"]["rules"][5]["domain_suffix"], json::parse(R"(["example.com","other.org"])"));
    // "..c" loses just one dot, while "*." and "." clean down to nothing and are dropped.
    EXPECT_EQ(cleanDomainSuffixList({"*.A.b.", "a.b", "", "..c", "*.", "."}), (std::vector<std::string>{"a.b", ".c"}));
}

TEST(Routing, NodeDomainsFromAllNodes) {
    // Servers from every node count, not just the selected one. They are trimmed, lowercased,
    // deduplicated and sorted into one rule. IP addresses and nodes without a server are skipped.
    json doc = docFor(R"({"outbounds":[
        {"type":"trojan","tag":"a","server":"Host.Example"},
        {"type":"trojan","tag":"b","server":"host.example"},
        {"type":"trojan","tag":"c","server":"192.0.2.1"},
        {"type":"trojan","tag":"d","server":"2001:db8::1"},
        {"type":"trojan","tag":"e","server":" b.example "},
        {"type":"trojan","tag":"f"}]})",
                      "global", "");
    EXPECT_EQ(doc["dns"]["rules"], json::parse(R"([{"domain":["b.example","host.example"],"server":"ovrin-dns-node-tencent-udp"}])"));
}

TEST(Routing, GlobalModeRows) {
    json vless = docFor(kVless, "global", "", {"p.example"}, {"d.example"});
    // Global mode writes no rows for the custom lists. The vless QUIC row rejects QUIC to every
    // destination that is not a private IP.
    EXPECT_EQ(describeAll(vless["route"]["rules"]),
              (std::vector<std::string>{"->sniff", "protocol->hijack-dns", "process_name->direct", "strategy->resolve",
                                        "ip_cidr->direct", "ip_is_private->direct", "mode+no_drop+rules+type->reject"}));
    EXPECT_EQ(vless["route"]["rules"][6],
              json::parse(R"({"type":"logical","mode":"and","rules":[{"protocol":"quic"},{"ip_is_private":true,"invert":true}],
                              "action":"reject","no_drop":true})"));
    EXPECT_EQ(vless["dns"]["rules"].size(), 1u);  // node domains only

    // Trojan gets no QUIC row, and its IP server gives no DNS rule.
    json trojan = docFor(kTrojan, "global", "");
    EXPECT_EQ(trojan["route"]["rules"].size(), 6u);
    EXPECT_TRUE(trojan["dns"]["rules"].empty());
}

TEST(Routing, NodeLocalRecursiveInGlobalMode) {
    json doc = docFor(R"({"ovrin":{"dns":{"unbound":["n.example"]}},"outbounds":[{"type":"trojan","tag":"t","server":"n.example"}]})",
                      "global", "");
    EXPECT_EQ(doc["dns"]["servers"][0],
              json::parse(R"({"tag":"ovrin-dns-remote","type":"tcp","server":"127.0.0.1","server_port":53,"detour":"t"})"));
    const json& rules = doc["route"]["rules"];
    EXPECT_EQ(rules[3]["port"], json::parse("[443,853]"));
    EXPECT_EQ(rules[4]["protocol"], "quic");
    EXPECT_EQ(rules[5]["domain_suffix"].size(), 4u);
    for (int i = 3; i <= 5; ++i) EXPECT_EQ(rules[i]["action"], "reject");
    EXPECT_EQ(rules[6]["action"], "resolve");
}

TEST(Routing, DoHRemoteServer) {
    json doc = docFor(kTrojan, "global", "");
    EXPECT_EQ(doc["dns"]["servers"],
              json::parse(R"([{"tag":"ovrin-dns-remote","type":"https","server":"8.8.8.8","server_port":443,"path":"/dns-query",
                               "detour":"t","tls":{"enabled":true,"server_name":"dns.google"}},
                              {"tag":"ovrin-dns-bootstrap","type":"local"},
                              {"tag":"ovrin-dns-node-tencent-udp","type":"udp","server":"119.29.29.29","server_port":53}])"));
}

TEST(Routing, OnlyGeoipCnPresent) {
    RuleSetDir dir({"geoip-cn"});
    // Only the file for geoip-cn exists, so rule-set rows needing other tags are omitted. The
    // entry's path is "rs/geoip-cn.srs", relative to the rule-set directory's parent.
    json doc = docFor(kVless, "rule", dir.rs());
    std::string dns = doc["dns"]["rules"].dump();
    EXPECT_EQ(dns.find("rule_set"), std::string::npos);  // row 9 absent
    json rules = doc["route"]["rules"];
    std::vector<json> named;
    for (const json& r : rules) {
        if (r.contains("rule_set")) named.push_back(r["rule_set"]);
    }
    EXPECT_EQ(named, std::vector<json>{json::parse(R"(["geoip-cn"])")});
    EXPECT_EQ(doc["route"]["rule_set"],
              json::parse(R"([{"type":"local","tag":"geoip-cn","path":"rs/geoip-cn.srs","format":"binary"}])"));
    // The direct path of the QUIC rule holds the China logical rule with geoip-cn alone.
    json quic = rules[6];
    ASSERT_EQ(quic["type"], "logical");
    json directPath = quic["rules"][1]["rules"];
    EXPECT_EQ(directPath[2], json::parse(R"({"type":"logical","mode":"and","rules":[{"rule_set":["geoip-cn"]},
                                             {"domain_suffix":["alibaba.com","linkedin.cn"],"invert":true}]})"));
    EXPECT_EQ(directPath.size(), 5u);
}

TEST(Routing, AllRuleSetsPresent) {
    std::vector<std::string> tags;
    for (const auto& e : ruleSetCatalog()) tags.push_back(e.tag);
    RuleSetDir dir(tags);
    // With every catalog file present, the counts cover all rule-set rows; here the QUIC rule sits
    // at index 9.
    json doc = docFor(kVless, "rule", dir.rs(), {"p.example"}, {"d.example"});
    EXPECT_EQ(doc["dns"]["rules"].size(), 10u);
    EXPECT_EQ(doc["route"]["rules"].size(), 18u);  // rows 1-3, 7-21
    EXPECT_EQ(doc["route"]["rule_set"].size(), 46u);
    EXPECT_EQ(doc["route"]["rule_set"][45]["tag"], "geosite-alibaba");
    EXPECT_EQ(doc["dns"]["rules"][5]["rule_set"].size(), 29u);
    EXPECT_EQ(doc["dns"]["rules"][3]["rule_set"].size(), 13u);
    EXPECT_EQ(doc["dns"]["rules"][8]["rule_set"], json::parse(R"(["geosite-cn","geosite-private"])"));

    json directPath = doc["route"]["rules"][9]["rules"][1]["rules"];
    ASSERT_EQ(directPath.size(), 7u);
    EXPECT_EQ(directPath[3]["rule_set"], json::parse(R"(["geosite-private","geoip-private"])"));
    EXPECT_EQ(directPath[4]["rules"][0]["rule_set"], json::parse(R"(["geosite-cn","geoip-cn"])"));
    EXPECT_EQ(directPath[4]["rules"][1]["rule_set"].size(), 29u);
    EXPECT_EQ(directPath[5]["rules"][0]["domain_suffix"], json::parse(R"(["cn","com.cn"])"));

    // Global mode keeps the rule-set files out of the route.
    json global = docFor(kVless, "global", dir.rs());
    // Global mode keeps rule_set out of the route, but HasRuleSets still reports that the files
    // exist.
    EXPECT_FALSE(global["route"].contains("rule_set"));
    auto r = Build("", "global", kVless, "s", dir.rs(), false, {}, {});
    EXPECT_TRUE(r->HasRuleSets);
}

TEST(LocalRuleSetEntries, PresenceAndPaths) {
    testing::TempDir tmp;
    std::string rs = tmp / "rs";
    // Only regular files named after catalog tags count: a directory called geosite-cn.srs and an
    // unknown tag are ignored, while an empty file is kept.
    ASSERT_TRUE(MakeDirs(JoinPath(rs, "geosite-cn.srs")));  // a directory does not count
    ASSERT_TRUE(WriteFileText(JoinPath(rs, "geoip-cn.srs"), ""));  // size plays no part
    ASSERT_TRUE(WriteFileText(JoinPath(rs, "geosite-jlc.srs"), "x"));
    ASSERT_TRUE(WriteFileText(JoinPath(rs, "unknown.srs"), "x"));
    json entries = LocalRuleSetEntries(rs);
    EXPECT_EQ(entries, json::parse(R"([{"type":"local","tag":"geoip-cn","path":"rs/geoip-cn.srs","format":"binary"},
                                       {"type":"local","tag":"geosite-jlc","path":"rs/geosite-jlc.srs","format":"binary"}])"));
    // A trailing slash gives the same entries, while an empty path or a path to a file gives none.
    EXPECT_EQ(LocalRuleSetEntries(rs + "/"), entries);
    EXPECT_TRUE(LocalRuleSetEntries("").empty());
    EXPECT_TRUE(LocalRuleSetEntries(JoinPath(rs, "geoip-cn.srs")).empty());  // not a directory
}

}  // namespace
}  // namespace ovrin::config
