/*
 * Turns a profile's JSON text and the user's choices into one complete core configuration. Build
 * parses the profile, keeps its usable proxy nodes, picks the selected node and decides its DNS
 * path: a local recursive resolver when the node's server is listed under "ovrin.dns.unbound", DoH
 * otherwise. buildRoutingSections then supplies the "dns" and "route" sections. Build adds
 * outbounds made of the cleaned nodes plus direct, block and a selector, and dumps the whole
 * document. DNSSummary turns a result into one log line.
 */
#include "config/builder.h"

#include "base/format.h"
#include "base/session_ports.h"
#include "base/strings.h"
#include "config/product_settings.h"
#include "config/profile.h"
#include "config/routing.h"

namespace ovrin::config {

using nlohmann::json;

namespace {

// Node servers that run their own recursive resolver: one string or an array
// whose string elements count.
std::vector<std::string> unboundServers(const json& doc) {
    std::vector<std::string> out;
    auto ovrin = doc.find("ovrin");
    // Each of "ovrin", "ovrin.dns" and the "unbound" key must be present, and the first two must
    // be objects; any gap gives an empty list, so no node uses the local resolver.
    if (ovrin == doc.end() || !ovrin->is_object()) return out;
    auto dns = ovrin->find("dns");
    if (dns == ovrin->end() || !dns->is_object()) return out;
    auto unbound = dns->find("unbound");
    if (unbound == dns->end()) return out;
    // Non-string elements and strings that trim to empty are skipped; for example ["a.example", 3,
    // " "] gives only "a.example".
    auto add = [&](const json& v) {
        if (!v.is_string()) return;
        std::string s = Trimmed(v.get_ref<const std::string&>());
        if (!s.empty()) out.push_back(std::move(s));
    };
    if (unbound->is_array()) {
        for (const json& v : *unbound) add(v);
    } else {
        add(*unbound);
    }
    return out;
}

// The node as written: without the program's own keys, with a resolver.
json outboundFor(json node) {
    // Erasing a key the node lacks changes nothing; the core sees only the node's own fields.
    node.erase("dns");
    node.erase("ovrin");
    // A node that already names a domain_resolver keeps it.
    if (!node.contains("domain_resolver")) node["domain_resolver"] = "ovrin-dns-node-tencent-udp";
    return node;
}

}  // namespace

std::string DNSSummary(const BuildResult* r) {
    if (!r) return "dns=?";
    return Format("dns=%s type=%s dest=%s:%d detour=%s", r->UseLocalRecursive ? "unbound" : "doh", r->RemoteDNSType,
                  r->RemoteDNSServer, r->RemoteDNSPort, r->RemoteDNSDetour);
}

Result<BuildResult> Build(std::string_view node, std::string_view mode, std::string_view profile,
                          std::string_view secret, std::string_view ruleSetDir, bool /*ipv6LeakProtection*/,
                          const std::vector<std::string>& customProxyDomains,
                          const std::vector<std::string>& customDirectDomains) {
    // The profile is checked before the secret, so an empty profile reports that first.
    std::string_view text = TrimSpace(profile);
    if (text.empty()) return Fail("subscription empty");
    std::string apiSecret = Trimmed(secret);
    if (apiSecret.empty()) return Fail("clash api secret is empty");

    auto doc = parseProfile(text);
    if (!doc) return Fail(Errorf("subscription json: %w", doc.error()));
    json* outbounds = nullptr;
    if (doc->is_object()) {
        auto it = doc->find("outbounds");
        // Outbounds must be a non-empty array; any other shape is reported as missing.
        if (it != doc->end() && it->is_array() && !it->empty()) outbounds = &*it;
    }
    if (!outbounds) return Fail("subscription missing outbounds");

    // Moves only the outbounds array out of the document. The "ovrin" key that unboundServers
    // reads later stays intact.
    ProxyCandidates candidates = extractProxyCandidates(std::move(*outbounds));
    if (candidates.nodes.empty()) return Fail("no usable proxy outbounds");

    // Every candidate carries a trimmed, non-empty string "tag", so the get_ref calls below hold.
    const std::vector<json>& nodes = candidates.nodes;
    std::string wanted = Trimmed(node);
    const json* selected = nullptr;
    // An empty choice takes the first usable node. Otherwise the trimmed choice must equal a tag
    // exactly, case included.
    if (wanted.empty()) {
        selected = &nodes.front();
    } else {
        for (const json& n : nodes) {
            if (n["tag"].get_ref<const std::string&>() == wanted) {
                selected = &n;
                break;
            }
        }
        if (!selected) return Fail(Format("selected node not found: %s", wanted));
    }

    BuildResult result;
    result.SelectedTag = (*selected)["tag"].get<std::string>();
    result.ProxyCount = static_cast<int>(nodes.size());
    result.DroppedCount = candidates.droppedCount;
    result.RuleMode = EqualFoldASCII(TrimSpace(mode), "rule");
    // QUIC is rejected only for nodes whose type is "vless" in any case.
    result.RejectQUIC = EqualFoldASCII(textValue(*selected, "type"), "vless");

    // An empty server never matches. Matching against the listed servers ignores ASCII case.
    std::string server = Trimmed(textValue(*selected, "server"));
    if (!server.empty()) {
        for (const std::string& entry : unboundServers(*doc)) {
            if (EqualFoldASCII(entry, server)) {
                result.UseLocalRecursive = true;
                break;
            }
        }
    }
    result.RemoteDNSType = result.UseLocalRecursive ? "tcp" : "https";
    result.RemoteDNSServer = result.UseLocalRecursive ? "127.0.0.1" : std::string(product::googleDoHHost);
    result.RemoteDNSPort = result.UseLocalRecursive ? 53 : 443;
    result.RemoteDNSDetour = result.SelectedTag;

    // The nodes pointer refers to candidates.nodes, so this call has to come before the loop below
    // moves the nodes out.
    RoutingSections routing = buildRoutingSections(RoutingInputs{
        .nodes = &nodes,
        .selectedTag = result.SelectedTag,
        .ruleMode = result.RuleMode,
        .useLocalRecursive = result.UseLocalRecursive,
        .rejectQUIC = result.RejectQUIC,
        .ruleSetDir = std::string(ruleSetDir),
        .customProxyDomains = customProxyDomains,
        .customDirectDomains = customDirectDomains,
    });
    result.HasRuleSets = routing.hasRuleSets;

    json outboundList = json::array();
    json selectorTags = json::array();
    // Three extra slots hold the direct, block and selector outbounds added after the nodes.
    outboundList.get_ref<json::array_t&>().reserve(candidates.nodes.size() + 3);
    for (json& n : candidates.nodes) {
        // The tag is copied before the node is moved.
        selectorTags.push_back(n["tag"]);
        // From here on, `nodes` and `selected` refer to moved-from values.
        outboundList.push_back(outboundFor(std::move(n)));  // the nodes are not needed after this
    }
    outboundList.push_back({{"type", "direct"}, {"tag", "direct"}});
    outboundList.push_back({{"type", "block"}, {"tag", "block"}});
    // The selector lists every node tag, defaults to the selected one and drops open connections
    // when switched.
    outboundList.push_back({{"type", "selector"},
                            {"tag", "ovrin-active"},
                            {"outbounds", std::move(selectorTags)},
                            {"default", result.SelectedTag},
                            {"interrupt_exist_connections", true}});

    // Logging is more detailed (info) when the local resolver is in use.
    json config = {
        {"log", {{"level", result.UseLocalRecursive ? "info" : "warn"}, {"timestamp", true}}},
        {"dns", std::move(routing.dns)},
        {"inbounds", json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", kLoopbackHost}, {"listen_port", kMixedPort}}})},
        {"outbounds", std::move(outboundList)},
        {"route", std::move(routing.route)},
        {"experimental",
         {{"clash_api", {{"external_controller", kControlAPIAddress}, {"secret", apiSecret}, {"default_mode", "Rule"}}}}},
    };
    // dump throws on strings that are not valid UTF-8; that becomes an ordinary failure here.
    try {
        result.JSON = config.dump();
    } catch (const json::exception& e) {
        return Fail(e.what());
    }
    return result;
}

}  // namespace ovrin::config
