/*
 * Converts prefs.json text to a Settings record and back. Parsing walks the object's keys in file
 * order and sends each, by lower-cased name, to a typed reader. A reader keeps the default on null
 * and fails the whole parse on a wrong type. The result is then normalised. Encoding writes a
 * fixed key order by hand and leaves out the optional fields while they hold their defaults.
 */
#include "core/settings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/format.h"
#include "base/json_text.h"
#include "base/strings.h"

namespace ovrin::core {

using ordered_json = nlohmann::ordered_json;

namespace {

Error typeError(std::string_view key, std::string_view want, const ordered_json& v) {
    return Errorf("prefs field %s: want %s, got %s", key, want, v.type_name());
}

Status readString(const ordered_json& v, std::string_view key, std::string& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return Fail(typeError(key, "string", v));
    out = v.get<std::string>();
    return {};
}

Status readBool(const ordered_json& v, std::string_view key, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return Fail(typeError(key, "boolean", v));
    out = v.get<bool>();
    return {};
}

Status readInt(const ordered_json& v, std::string_view key, int& out) {
    if (v.is_null()) return {};
    // The parser stores integers as signed or unsigned, and both are range-checked before
    // get<int>. So 3000000000 fails instead of wrapping, and a float such as 10.5 is rejected as
    // not an integer.
    if (v.is_number_integer() || v.is_number_unsigned()) {
        if (v.is_number_unsigned() ? v.get<uint64_t>() > INT32_MAX
                                   : (v.get<int64_t>() > INT32_MAX || v.get<int64_t>() < INT32_MIN))
            return Fail(typeError(key, "integer", v));
        out = v.get<int>();
        return {};
    }
    return Fail(typeError(key, "integer", v));
}

Status readList(const ordered_json& v, std::string_view key, std::vector<std::string>& out) {
    // Unlike the scalar readers, a null list empties the field rather than keeping the default.
    if (v.is_null()) {
        out.clear();
        return {};
    }
    if (!v.is_array()) return Fail(typeError(key, "list of strings", v));
    // The list is built locally so that a bad item part-way through leaves `out` untouched.
    std::vector<std::string> list;
    for (const auto& item : v) {
        if (!item.is_string()) return Fail(typeError(key, "list of strings", item));
        list.push_back(item.get<std::string>());
    }
    out = std::move(list);
    return {};
}

Status assignField(Settings& s, const std::string& key, const ordered_json& v) {
    // Keys match case-insensitively. With duplicates such as "Mode" and "mode", the later non-null
    // one in file order wins, because each assignment overwrites.
    std::string k = ToLowerASCII(key);
    if (k == "mode") return readString(v, "mode", s.Mode);
    if (k == "node") return readString(v, "node", s.Node);
    if (k == "capture_mode") return readString(v, "capture_mode", s.CaptureMode);
    if (k == "last_subscription_url") return readString(v, "last_subscription_url", s.LastSubscriptionURL);
    if (k == "account_expire") return readString(v, "account_expire", s.AccountExpire);
    if (k == "proxy_bypass") return readString(v, "proxy_bypass", s.ProxyBypass);
    if (k == "latency_test_timeout_ms") return readInt(v, "latency_test_timeout_ms", s.LatencyTestTimeoutMs);
    if (k == "auto_connect_on_launch") return readBool(v, "auto_connect_on_launch", s.AutoConnectOnLaunch);
    if (k == "ipv6_leak_protection") return readBool(v, "ipv6_leak_protection", s.IPv6LeakProtection);
    if (k == "custom_proxy_domains") return readList(v, "custom_proxy_domains", s.CustomProxyDomains);
    if (k == "custom_direct_domains") return readList(v, "custom_direct_domains", s.CustomDirectDomains);
    return {};  // unknown keys are ignored
}

void normalise(Settings& s) {
    // The comparisons are case-sensitive, so "Global" becomes "rule" and "TUN" becomes
    // "system_proxy".
    if (s.Mode != "global") s.Mode = "rule";
    if (s.CaptureMode != "tun") s.CaptureMode = "system_proxy";
    // Zero or negative time-outs fall back to 10000 ms. A large value such as 900000 is then cut
    // to 600000.
    if (s.LatencyTestTimeoutMs <= 0) s.LatencyTestTimeoutMs = 10000;
    // The test adds its own margin to the time-out; a value near the top of
    // int would overflow there, and no test needs more than ten minutes.
    s.LatencyTestTimeoutMs = std::min(s.LatencyTestTimeoutMs, kMaxLatencyTestTimeoutMs);
}

void writeList(std::string& out, const char* key, const std::vector<std::string>& list) {
    // Starts with the comma because a list is never the first key. Items sit one per line with
    // four-space indents, and the closing bracket has its own line.
    out += ",\n  \"";
    out += key;
    out += "\": [";
    for (size_t i = 0; i < list.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        out += JSONQuote(list[i]);
    }
    out += "\n  ]";
}

}  // namespace

Result<Settings> parseSettings(std::string_view text) {
    ordered_json doc;
    try {
        doc = ordered_json::parse(text.begin(), text.end());
    } catch (const ordered_json::exception& e) {
        return Fail(e.what());
    }
    if (!doc.is_object()) return Fail(Errorf("prefs: want an object, got %s", doc.type_name()));
    Settings s;
    // The first field error stops the parse, and the fields already read are discarded.
    for (const auto& [key, value] : doc.items()) {
        if (auto st = assignField(s, key, value); !st) return Fail(st.error());
    }
    normalise(s);
    return s;
}

std::pair<Settings, std::optional<Error>> loadSettings(const std::string& path) {
    auto text = ReadFileText(path);
    if (!text) {
        if (text.error().is(ErrFileNotFound())) return {Settings{}, std::nullopt};
        return {Settings{}, text.error()};
    }
    auto s = parseSettings(*text);
    if (!s) return {Settings{}, s.error()};
    return {*s, std::nullopt};
}

// The first six fields written are always present. Every later field starts with its own comma, so
// no trailing comma can appear.
std::string encodeSettings(const Settings& s) {
    std::string out = "{\n";
    out += "  \"mode\": " + JSONQuote(s.Mode);
    out += ",\n  \"node\": " + JSONQuote(s.Node);
    out += ",\n  \"last_subscription_url\": " + JSONQuote(s.LastSubscriptionURL);
    if (!s.AccountExpire.empty()) out += ",\n  \"account_expire\": " + JSONQuote(s.AccountExpire);
    out += ",\n  \"proxy_bypass\": " + JSONQuote(s.ProxyBypass);
    out += ",\n  \"latency_test_timeout_ms\": " + std::to_string(s.LatencyTestTimeoutMs);
    out += ",\n  \"auto_connect_on_launch\": ";
    out += s.AutoConnectOnLaunch ? "true" : "false";
    if (s.IPv6LeakProtection) out += ",\n  \"ipv6_leak_protection\": true";
    if (!s.CustomProxyDomains.empty()) writeList(out, "custom_proxy_domains", s.CustomProxyDomains);
    if (!s.CustomDirectDomains.empty()) writeList(out, "custom_direct_domains", s.CustomDirectDomains);
    out += "\n}";
    return out;
}

}  // namespace ovrin::core
