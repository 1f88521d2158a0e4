#include "config/profile.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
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
        case json::value_t::number_unsigned: return v.dump();
        case json::value_t::number_float: {
            // Shortest decimal form: a whole number reads without ".0".
            double d = v.get<double>();
            if (d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
            return v.dump();
        }
        default: return "";
    }
}

namespace {

// The trimmed tag of a usable proxy outbound, or empty when it is not one;
// *dropped tells an unsupported transport apart.
std::string usableNodeTag(const json& ob, bool* dropped) {
    *dropped = false;
    if (!ob.is_object()) return "";
    std::string tag = Trimmed(textValue(ob, "tag"));
    if (tag.empty()) return "";
    if (!ContainsString(supportedOutboundTypes(), ToLowerASCII(textValue(ob, "type")))) return "";
    auto transport = ob.find("transport");
    if (transport != ob.end() && transport->is_object()) {
        std::string ttype = ToLowerASCII(textValue(*transport, "type"));
        if (!ttype.empty() && ContainsString(unsupportedTransports(), ttype)) {
            *dropped = true;
            return "";
        }
    }
    return tag;
}

template <class Outbounds>
ProxyCandidates collectCandidates(Outbounds& outbounds) {
    ProxyCandidates out;
    if (!outbounds.is_array()) return out;
    out.nodes.reserve(outbounds.size());
    for (auto& ob : outbounds) {
        bool dropped = false;
        std::string tag = usableNodeTag(ob, &dropped);
        out.droppedCount += dropped ? 1 : 0;
        if (tag.empty()) continue;
        // Moves out of a profile the caller gives up; a const one is copied.
        json node = std::move(ob);
        node["tag"] = std::move(tag);
        out.nodes.push_back(std::move(node));
    }
    return out;
}

}  // namespace

ProxyCandidates extractProxyCandidates(const json& outbounds) { return collectCandidates(outbounds); }

ProxyCandidates extractProxyCandidates(json&& outbounds) { return collectCandidates(outbounds); }

namespace {

// Real profiles nest a handful of levels; a deeper document is refused before
// parsing, because copying and writing JSON recurse once per level.
constexpr int kMaxNesting = 128;

bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxNesting) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<json> parseProfile(std::string_view text) {
    if (nestsTooDeep(text)) return Fail(Format("nested deeper than %d levels", kMaxNesting));
    // The parser's exception carries the position and cause of a fault; it
    // does not leave this function.
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        return Fail(e.what());
    }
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
