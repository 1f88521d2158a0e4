/*
 * Decodes the core's JSON configuration into a CoreConfig and fails on the first problem, with a
 * message prefixed "decode config:". ParseCoreConfig reads exactly one mixed inbound and then each
 * outbound through parseOutbound. After that it checks that selector members exist and are not
 * selectors themselves, and finally reads the route's final outbound, its domain-suffix rules and
 * the Clash API controller. The cross-reference checks use CoreConfig::find, so they run only
 * after every outbound is stored. SplitHostPort parses the controller address.
 */
#include "core_config.h"

#include <set>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "net/socket.h"

namespace standin {

using nlohmann::json;
using ovrin::Fail;
using ovrin::Format;
using ovrin::Result;

namespace {

// The outbound types whose traffic this core cannot carry; it measures
// them as a TCP connect to their server.
const std::set<std::string> kMeasuredOnly = {"vmess", "vless", "trojan", "shadowsocks", "hysteria", "hysteria2",
                                            "tuic", "anytls", "wireguard", "shadowtls", "ssh"};

// Returns the string at key, or an empty string when the key is absent or holds a non-string
// value, so a missing field and a wrongly typed one are treated alike.
std::string text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// Accepts only an integer JSON number in 1..65535; an absent key, a non-integer such as 8080.5 or
// "8080", and out-of-range values such as 0 or 70000 all fail with a message naming where and key.
Result<uint16_t> portOf(const json& obj, const char* key, std::string_view where) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 65535)
        return Fail(Format("%s: %s must be a port number", where, key));
    return static_cast<uint16_t>(it->get<long long>());
}

// Builds one Outbound from the element at index; the error prefix switches from the index to the
// tag once the tag is known. direct, block and dns need only tag and type, selector needs a
// non-empty array of tag strings, and socks, http and the measured-only types need a server and
// port, with optional credentials.
Result<Outbound> parseOutbound(const json& o, size_t index) {
    std::string where = Format("outbounds[%d]", index);
    if (!o.is_object()) return Fail(where + ": not an object");
    Outbound out;
    // Lowering the type makes the type checks below case-insensitive; the tag keeps its case but
    // loses surrounding whitespace.
    out.tag = ovrin::Trimmed(text(o, "tag"));
    out.type = ovrin::ToLowerASCII(text(o, "type"));
    if (out.tag.empty()) return Fail(where + ": missing tag");
    where = Format("outbound %q", out.tag);
    if (out.type == "direct" || out.type == "block" || out.type == "dns") return out;
    if (out.type == "selector") {
        auto members = o.find("outbounds");
        if (members == o.end() || !members->is_array() || members->empty())
            return Fail(where + ": selector needs outbounds");
        for (const auto& m : *members) {
            if (!m.is_string()) return Fail(where + ": selector outbounds must be tags");
            out.members.push_back(m.get<std::string>());
        }
        // An absent or empty default falls back to the first member; whether an explicit default
        // is a member is checked later in ParseCoreConfig, once all tags are known.
        out.selected = text(o, "default");
        if (out.selected.empty()) out.selected = out.members.front();
        return out;
    }
    // Measured-only types pass this check and are parsed like socks and http, so their server and
    // port are available.
    if (out.type != "socks" && out.type != "http" && !kMeasuredOnly.contains(out.type))
        return Fail(Format("%s: unknown outbound type %q", where, out.type));
    out.server = text(o, "server");
    if (out.server.empty()) return Fail(where + ": missing server");
    auto port = portOf(o, "server_port", where);
    if (!port) return Fail(port.error());
    out.port = *port;
    out.username = text(o, "username");
    out.password = text(o, "password");
    // An absent version is taken as 5; any other explicit value, such as "4", is rejected.
    if (out.type == "socks") {
        std::string version = text(o, "version");
        if (!version.empty() && version != "5") return Fail(Format("%s: socks version %s is not supported", where, version));
    }
    return out;
}

}  // namespace

// Linear search by exact tag; the returned pointer points into outbounds and stays valid only
// while that vector is not modified.
const Outbound* CoreConfig::find(std::string_view tag) const {
    for (const auto& o : outbounds)
        if (o.tag == tag) return &o;
    return nullptr;
}

// Splits at the last colon, so "[::1]:9090" yields host "::1" and port 9090; brackets are stripped
// only when both are present. Host names are refused, so "localhost:9090" fails.
Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return Fail(Format("address %q: missing port", text));
    std::string host(text.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string_view portText = text.substr(colon + 1);
    auto port = ovrin::ParsePort(portText);
    if (!port) return Fail(Format("address %q: bad port", text));
    if (!ovrin::net::IsIPLiteral(host)) return Fail(Format("address %q: host must be an IP address", text));
    return std::pair{host, *port};
}

Result<CoreConfig> ParseCoreConfig(std::string_view text) {
    // Parsing with exceptions disabled returns a discarded value on malformed input, which is
    // checked next.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return Fail("decode config: invalid JSON");
    if (!doc.is_object()) return Fail("decode config: top level is not an object");
    CoreConfig cfg;

    auto inbounds = doc.find("inbounds");
    if (inbounds == doc.end() || !inbounds->is_array() || inbounds->empty()) return Fail("decode config: no inbounds");
    // Every inbound must be mixed and a second one fails, so a config that passes this loop has
    // exactly one inbound.
    bool haveMixed = false;
    for (const auto& in : *inbounds) {
        if (!in.is_object()) return Fail("decode config: inbound is not an object");
        std::string type = standin::text(in, "type");
        if (type != "mixed") return Fail(Format("decode config: inbound type %q is not supported", type));
        if (haveMixed) return Fail("decode config: more than one mixed inbound");
        haveMixed = true;
        // Without a tag, the default mixedTag from CoreConfig stays in place.
        if (std::string tag = standin::text(in, "tag"); !tag.empty()) cfg.mixedTag = tag;
        cfg.mixedListen = standin::text(in, "listen");
        // listen must be an IP literal; a host name such as localhost is refused here.
        if (!ovrin::net::IsIPLiteral(cfg.mixedListen)) return Fail("decode config: inbound listen must be an IP address");
        auto port = portOf(in, "listen_port", "inbound");
        if (!port) return Fail(Format("decode config: %v", port.error()));
        cfg.mixedPort = *port;
    }

    auto outbounds = doc.find("outbounds");
    if (outbounds == doc.end() || !outbounds->is_array() || outbounds->empty()) return Fail("decode config: no outbounds");
    std::set<std::string> tags;
    for (size_t i = 0; i < outbounds->size(); ++i) {
        auto o = parseOutbound((*outbounds)[i], i);
        if (!o) return Fail(Format("decode config: %v", o.error()));
        // Unique tags keep find's first-match lookup unambiguous.
        if (!tags.insert(o->tag).second) return Fail(Format("decode config: duplicate outbound tag %q", o->tag));
        cfg.outbounds.push_back(std::move(*o));
    }
    // Runs after all outbounds are stored, so a selector may name outbounds listed after it.
    // Refusing nested selectors keeps Dialer::resolve to a single level.
    for (const auto& o : cfg.outbounds) {
        for (const auto& m : o.members) {
            const Outbound* member = cfg.find(m);
            if (!member) return Fail(Format("decode config: selector %q: outbound %q not found", o.tag, m));
            if (member->type == "selector") return Fail(Format("decode config: selector %q: nested selector %q", o.tag, m));
        }
        if (o.type == "selector" && !ovrin::ContainsString(o.members, o.selected))
            return Fail(Format("decode config: selector %q: default %q is not a member", o.tag, o.selected));
    }

    // The first outbound exists because an empty outbounds array was rejected above.
    cfg.finalOutbound = cfg.outbounds.front().tag;
    if (auto route = doc.find("route"); route != doc.end() && route->is_object()) {
        if (std::string fin = standin::text(*route, "final"); !fin.empty()) {
            if (!cfg.find(fin)) return Fail(Format("decode config: route final %q not found", fin));
            cfg.finalOutbound = fin;
        }
        if (auto rules = route->find("rules"); rules != route->end() && rules->is_array()) {
            for (const auto& r : *rules) {
                // Non-object rules and rules lacking outbound or domain_suffix are skipped rather
                // than failing, but a rule with both must name an existing outbound.
                if (!r.is_object()) continue;
                std::string target = standin::text(r, "outbound");
                auto suffixes = r.find("domain_suffix");
                if (target.empty() || suffixes == r.end()) continue;  // other rule kinds are not evaluated
                if (!cfg.find(target)) return Fail(Format("decode config: route rule outbound %q not found", target));
                RouteRule rule{{}, target};
                // domain_suffix may be one string or an array, and non-string elements are
                // dropped. Suffixes are lower-cased because Dialer::route lowers the host before
                // comparing. A value of any other type yields a rule with no suffixes, which never
                // matches.
                if (suffixes->is_string()) rule.domainSuffixes.push_back(ovrin::ToLowerASCII(suffixes->get<std::string>()));
                if (suffixes->is_array())
                    for (const auto& s : *suffixes)
                        if (s.is_string()) rule.domainSuffixes.push_back(ovrin::ToLowerASCII(s.get<std::string>()));
                cfg.rules.push_back(std::move(rule));
            }
        }
    }

    // The controller is optional: without external_controller, controllerHost stays empty and the
    // control API is not opened; secret is read either way.
    auto experimental = doc.find("experimental");
    if (experimental != doc.end() && experimental->is_object()) {
        auto api = experimental->find("clash_api");
        if (api != experimental->end() && api->is_object()) {
            std::string controller = standin::text(*api, "external_controller");
            if (!controller.empty()) {
                auto hp = SplitHostPort(controller);
                if (!hp) return Fail(Format("decode config: clash_api: %v", hp.error()));
                cfg.controllerHost = hp->first;
                cfg.controllerPort = hp->second;
            }
            cfg.secret = standin::text(*api, "secret");
        }
    }
    return cfg;
}

}  // namespace standin
