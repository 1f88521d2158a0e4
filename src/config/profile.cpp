#include "config/profile.h"

#include <algorithm>

#include "base/strings.h"

namespace ovrin::config {

using nlohmann::json;

const std::vector<std::string>& supportedOutboundTypes() {
    static const std::vector<std::string> types = {
        "shadowsocks", "vmess", "vless", "trojan", "hysteria", "hysteria2", "tuic",
        "wireguard",   "ssh",   "socks", "http",   "anytls", "shadowtls",
    };
    return types;
}

const std::vector<std::string>& unsupportedTransports() {
    static const std::vector<std::string> transports = {"xhttp"};
    return transports;
}

std::string textValue(const json& object, std::string_view key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    if (it == object.end()) return "";
    const json& v = *it;
    switch (v.type()) {
        case json::value_t::string: return v.get_ref<const std::string&>();
        case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return v.dump();
        default: return "";
    }
}

ProxyCandidates extractProxyCandidates(const json& outbounds) {
    ProxyCandidates out;
    if (!outbounds.is_array()) return out;
    int before = 0;
    for (const json& ob : outbounds) {
        if (!ob.is_object()) continue;
        std::string tag = Trimmed(textValue(ob, "tag"));
        if (tag.empty()) continue;
        if (!ContainsString(supportedOutboundTypes(), ToLowerASCII(textValue(ob, "type")))) continue;
        ++before;
        auto transport = ob.find("transport");
        if (transport != ob.end() && transport->is_object()) {
            std::string ttype = ToLowerASCII(textValue(*transport, "type"));
            if (!ttype.empty() && ContainsString(unsupportedTransports(), ttype)) continue;
        }
        json copy = ob;
        copy["tag"] = tag;
        out.nodes.push_back(std::move(copy));
    }
    out.droppedCount = before - static_cast<int>(out.nodes.size());
    return out;
}

Result<json> parseProfile(std::string_view text) {
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        // Parse again for the parser's own description of the fault.
        try {
            (void)json::parse(text.begin(), text.end());
        } catch (const json::parse_error& e) {
            return Fail(e.what());
        }
        return Fail("invalid JSON");
    }
    return doc;
}

Result<std::vector<std::string>> ListProxyTags(std::string_view profile) {
    std::string_view trimmed = TrimSpace(profile);
    if (trimmed.empty()) return Fail("subscription empty");
    auto doc = parseProfile(trimmed);
    if (!doc) return Fail(doc.error());
    auto outbounds = doc->is_object() ? doc->find("outbounds") : doc->end();
    if (!doc->is_object() || outbounds == doc->end() || !outbounds->is_array())
        return Fail("subscription missing outbounds");
    std::vector<std::string> tags;
    for (const json& node : extractProxyCandidates(*outbounds).nodes) tags.push_back(node["tag"].get<std::string>());
    return tags;
}

}  // namespace ovrin::config
