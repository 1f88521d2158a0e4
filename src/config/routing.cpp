/*
 * Builds the dns and route sections from the routing inputs. buildRoutingSections finds which
 * catalogue rule sets have a file, cleans the custom domain lists once and hands both to dnsRules
 * and routeRules. Those emit first-match lists in the same order: custom direct, custom proxy,
 * then the built-in tables. Outside rule mode both lists stop before any rule-set rule, and the
 * rule_set list is attached only in rule mode, so no rule names an undeclared rule set.
 */
#include "config/routing.h"

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "config/ip_text.h"
#include "config/product_settings.h"
#include "config/profile.h"
#include "config/routing_tables.h"
#include "config/ruleset_dir.h"

namespace ovrin::config {

using nlohmann::json;

namespace {

// DNS server tags; the dns rules, the dns final and the route's default resolver all refer to the
// servers dnsServers defines under these names.
constexpr const char* kRemoteDNS = "ovrin-dns-remote";
constexpr const char* kBootstrapDNS = "ovrin-dns-bootstrap";
constexpr const char* kNodeDNS = "ovrin-dns-node-tencent-udp";
constexpr const char* kSelector = "ovrin-active";

// Which rule-set tags have a file; groups keep only these, in table order.
class PresentRuleSets {
public:
    explicit PresentRuleSets(const json& entries) {
        for (const json& e : entries) tags_.insert(e["tag"].get<std::string>());
    }
    // Keeps the group's own order: e.g. cnRuleSets() with only geoip-cn.srs present gives
    // {"geoip-cn"}. Callers skip the rule on an empty result rather than emit an empty rule_set
    // list.
    std::vector<std::string> of(const std::vector<std::string>& group) const {
        std::vector<std::string> out;
        for (const std::string& tag : group) {
            if (tags_.count(tag)) out.push_back(tag);
        }
        return out;
    }
    bool has(const std::string& tag) const { return tags_.count(tag) > 0; }

private:
    std::set<std::string> tags_;
};

json suffixRule(const std::vector<std::string>& suffixes) { return json{{"domain_suffix", suffixes}}; }
json ruleSetRule(const std::vector<std::string>& tags) { return json{{"rule_set", tags}}; }

json withServer(json rule, const char* server) {
    rule["server"] = server;
    return rule;
}
json withOutbound(json rule, const char* outbound) {
    rule["outbound"] = outbound;
    return rule;
}

json logicalAnd(json rules) { return json{{"type", "logical"}, {"mode", "and"}, {"rules", std::move(rules)}}; }

// The remote server always detours through the selected node. With local recursion it is plain TCP
// to loopback port 53; otherwise it is DNS over HTTPS to a fixed address, with the product's host
// as TLS server name. The node server's address is in cnPublicDNSCIDRs, so routeRules sends its
// queries direct.
json dnsServers(const RoutingInputs& in) {
    json remote;
    if (in.useLocalRecursive) {
        remote = {{"tag", kRemoteDNS}, {"type", "tcp"}, {"server", "127.0.0.1"}, {"server_port", 53},
                  {"detour", in.selectedTag}};
    } else {
        remote = {{"tag", kRemoteDNS},
                  {"type", "https"},
                  {"server", "8.8.8.8"},
                  {"server_port", 443},
                  {"path", "/dns-query"},
                  {"detour", in.selectedTag},
                  {"tls", {{"enabled", true}, {"server_name", std::string(product::googleDoHHost)}}}};
    }
    return json::array({
        remote,
        {{"tag", kBootstrapDNS}, {"type", "local"}},
        {{"tag", kNodeDNS}, {"type", "udp"}, {"server", "119.29.29.29"}, {"server_port", 53}},
    });
}

// "Not going through the node anyway": membership in any of these makes a
// destination direct in rule mode.
json directPathOrMatchRules(const PresentRuleSets& present) {
    // These are alternatives for "goes direct anyway". rejectQUICExceptDirectPath inverts their
    // or, so keep this list in step with the direct rules of routeRules.
    json rules = json::array();
    rules.push_back({{"ip_is_private", true}});
    if (auto cnServices = present.of(cnServiceRuleSets()); !cnServices.empty()) rules.push_back(ruleSetRule(cnServices));
    rules.push_back(suffixRule(directShoppingSuffixes()));
    if (auto priv = present.of(privateRuleSets()); !priv.empty()) rules.push_back(ruleSetRule(priv));

    // China, minus the services that go through the node.
    auto exceptProxyServices = [&](json first) {
        // Yields and(first, not proxy service rule sets, not proxy suffixes). A destination in a
        // China list that a proxy service also lists therefore does not count as direct, just as
        // routeRules reaches the proxy-service rules before the China ones.
        json members = json::array({std::move(first)});
        if (auto proxyServices = present.of(proxyServiceRuleSets()); !proxyServices.empty()) {
            json r = ruleSetRule(proxyServices);
            r["invert"] = true;
            members.push_back(std::move(r));
        }
        json s = suffixRule(proxyDomainSuffixes());
        s["invert"] = true;
        members.push_back(std::move(s));
        return logicalAnd(std::move(members));
    };
    if (auto cn = present.of(cnRuleSets()); !cn.empty()) rules.push_back(exceptProxyServices(ruleSetRule(cn)));
    rules.push_back(exceptProxyServices(suffixRule(cnDomainSuffixes())));
    rules.push_back(suffixRule(directExtraSuffixes()));
    return rules;
}

json rejectQUICExceptDirectPath(const PresentRuleSets& present) {
    // Rejects QUIC only where the destination would not go direct: and(protocol quic, not
    // or(direct rules)).
    json rule = logicalAnd(json::array({
        {{"protocol", "quic"}},
        {{"type", "logical"}, {"mode", "or"}, {"invert", true}, {"rules", directPathOrMatchRules(present)}},
    }));
    rule["action"] = "reject";
    rule["no_drop"] = true;
    return rule;
}

// Node server host names go to the node DNS server as the first rule in both modes, so resolving
// the node never depends on the node. The rest mirrors routeRules; a suffix in both custom lists
// resolves through bootstrap, since the direct rule comes first.
json dnsRules(const RoutingInputs& in, const std::vector<std::string>& domains, const std::vector<std::string>& direct,
              const std::vector<std::string>& proxy, const PresentRuleSets& present) {
    json rules = json::array();
    if (!domains.empty()) rules.push_back({{"domain", domains}, {"server", kNodeDNS}});
    if (!in.ruleMode) return rules;
    if (!direct.empty()) rules.push_back(withServer(suffixRule(direct), kBootstrapDNS));
    if (!proxy.empty()) rules.push_back(withServer(suffixRule(proxy), kRemoteDNS));
    if (auto t = present.of(cnServiceRuleSets()); !t.empty()) rules.push_back(withServer(ruleSetRule(t), kBootstrapDNS));
    rules.push_back(withServer(suffixRule(directShoppingSuffixes()), kBootstrapDNS));
    if (auto t = present.of(proxyServiceRuleSets()); !t.empty()) rules.push_back(withServer(ruleSetRule(t), kRemoteDNS));
    rules.push_back(withServer(suffixRule(proxyDomainSuffixes()), kRemoteDNS));
    rules.push_back(withServer(suffixRule(cnDomainSuffixes()), kBootstrapDNS));
    if (auto t = present.of({"geosite-cn", "geosite-private"}); !t.empty())
        rules.push_back(withServer(ruleSetRule(t), kBootstrapDNS));
    rules.push_back(withServer(suffixRule(directExtraSuffixes()), kBootstrapDNS));
    return rules;
}

// The first matching rule wins. Remote-desktop processes go direct before any reject, and the
// resolve step follows the DoH rejects and precedes the IP-based rules after it.
json routeRules(const RoutingInputs& in, const std::vector<std::string>& direct, const std::vector<std::string>& proxy,
                const PresentRuleSets& present) {
    json rules = json::array();
    rules.push_back({{"action", "sniff"}});
    rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
    rules.push_back(withOutbound({{"process_name", remoteDesktopProcessNames()}}, "direct"));
    // publicDoHCIDRs holds the DoH address dnsServers uses in the other mode; these rejects are
    // added only in this one.
    if (in.useLocalRecursive) {
        // The node resolves for us; stop programs from using public DoH
        // around it.
        rules.push_back({{"ip_cidr", publicDoHCIDRs()}, {"port", {443, 853}}, {"action", "reject"}});
        rules.push_back({{"ip_cidr", publicDoHCIDRs()}, {"protocol", "quic"}, {"action", "reject"}});
        rules.push_back({{"domain_suffix", publicDoHHosts()}, {"action", "reject"}});
    }
    rules.push_back({{"action", "resolve"}, {"strategy", "ipv4_only"}});
    rules.push_back(withOutbound({{"ip_cidr", cnPublicDNSCIDRs()}}, "direct"));

    // Global mode: only private addresses go direct, the rest falls to the final selector, and the
    // QUIC reject spares private addresses.
    if (!in.ruleMode) {
        rules.push_back(withOutbound({{"ip_is_private", true}}, "direct"));
        if (in.rejectQUIC) {
            json r = logicalAnd(json::array({{{"protocol", "quic"}}, {{"ip_is_private", true}, {"invert", true}}}));
            r["action"] = "reject";
            r["no_drop"] = true;
            rules.push_back(std::move(r));
        }
        return rules;
    }

    // A suffix in both custom lists goes direct. The QUIC reject comes after the direct services
    // and shopping suffixes, which have already matched, and before the proxy services.
    if (!direct.empty()) rules.push_back(withOutbound(suffixRule(direct), "direct"));
    if (!proxy.empty()) rules.push_back(withOutbound(suffixRule(proxy), kSelector));
    if (auto t = present.of(cnServiceRuleSets()); !t.empty()) rules.push_back(withOutbound(ruleSetRule(t), "direct"));
    rules.push_back(withOutbound(suffixRule(directShoppingSuffixes()), "direct"));
    if (in.rejectQUIC) rules.push_back(rejectQUICExceptDirectPath(present));
    if (auto t = present.of(proxyServiceRuleSets()); !t.empty()) rules.push_back(withOutbound(ruleSetRule(t), kSelector));
    rules.push_back(withOutbound(suffixRule(proxyDomainSuffixes()), kSelector));
    rules.push_back(withOutbound(suffixRule(cnDomainSuffixes()), "direct"));
    if (present.has("geosite-cn")) rules.push_back(withOutbound(ruleSetRule({"geosite-cn"}), "direct"));
    if (present.has("geoip-cn")) rules.push_back(withOutbound(ruleSetRule({"geoip-cn"}), "direct"));
    if (auto t = present.of(privateRuleSets()); !t.empty()) rules.push_back(withOutbound(ruleSetRule(t), "direct"));
    rules.push_back(withOutbound({{"ip_is_private", true}}, "direct"));
    rules.push_back(withOutbound(suffixRule(directExtraSuffixes()), "direct"));
    return rules;
}

}  // namespace

// Example: "  *.Example.COM. " becomes "example.com", and a later ".example.com" is dropped as a
// repeat. Each prefix is removed once, so "*.*.a" keeps "*.a".
std::vector<std::string> cleanDomainSuffixList(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& entry : list) {
        std::string_view s = TrimSpace(entry);
        std::string d = ToLowerASCII(s);
        if (d.starts_with("*.")) d.erase(0, 2);
        if (d.starts_with(".")) d.erase(0, 1);
        if (d.ends_with(".")) d.pop_back();
        if (d.empty() || !seen.insert(d).second) continue;
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<std::string> nodeDomains(const std::vector<json>& nodes) {
    std::vector<std::string> hosts;
    for (const json& node : nodes) {
        std::string host = ToLowerASCII(TrimSpace(textValue(node, "server")));
        if (host.empty() || host.find(':') != std::string::npos || isIPv4Literal(host)) continue;
        hosts.push_back(std::move(host));
    }
    std::sort(hosts.begin(), hosts.end());  // ascending byte order
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

RoutingSections buildRoutingSections(const RoutingInputs& in) {
    static const std::vector<json> noNodes;
    const std::vector<json>& nodes = in.nodes ? *in.nodes : noNodes;
    json ruleSets = LocalRuleSetEntries(in.ruleSetDir);
    PresentRuleSets present(ruleSets);
    std::vector<std::string> direct = cleanDomainSuffixList(in.customDirectDomains);
    std::vector<std::string> proxy = cleanDomainSuffixList(in.customProxyDomains);

    RoutingSections out;
    // Set whenever a catalogue file exists, even outside rule mode, where the rule sets go unused.
    out.hasRuleSets = !ruleSets.empty();
    out.dns = {
        {"servers", dnsServers(in)},
        {"rules", dnsRules(in, nodeDomains(nodes), direct, proxy, present)},
        {"final", kRemoteDNS},
        {"strategy", "ipv4_only"},
    };
    out.route = {
        {"auto_detect_interface", true},
        {"default_domain_resolver", kBootstrapDNS},
        {"rules", routeRules(in, direct, proxy, present)},
        {"final", kSelector},
    };
    // Moved last, after present has copied the tags and both rule lists are built.
    if (in.ruleMode && out.hasRuleSets) out.route["rule_set"] = std::move(ruleSets);
    return out;
}

}  // namespace ovrin::config
