/*
 * Reads an optional JSON file of public endpoint overrides: each known key is checked and written
 * into one PublicEndpoints, any unknown or malformed key rejects the whole file, and only a fully
 * valid file reaches SetDevEndpoints.
 */
#include "net/dev_endpoints_file.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "net/url.h"

namespace ovrin::net {

namespace {

using json = nlohmann::json;

// Callers pass only keys found while iterating the document, so `at` always finds one; the value
// comes back trimmed.
Result<std::string> stringValue(const json& doc, const char* key) {
    const json& v = doc.at(key);
    if (!v.is_string()) return Fail(Format("dev endpoints: %s must be a string", key));
    return Trimmed(v.get<std::string>());
}

bool isDottedIPv4(std::string_view text) {
    int parts = 0;
    for (std::string_view rest = text;; ++parts) {
        size_t dot = rest.find('.');
        if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
        auto n = ParseDecimal(rest.substr(0, dot));
        if (!n || *n < 0 || *n > 255) return false;
        if (dot == std::string_view::npos) return parts == 3;
        rest.remove_prefix(dot + 1);
    }
}

// "a.b.c.d:port", the only form a loopback stand-in resolver needs.
Status setResolver(const json& doc, const char* key, std::string& ip, uint16_t& port) {
    auto text = stringValue(doc, key);
    if (!text) return Fail(text.error());
    size_t colon = text->rfind(':');
    std::optional<int64_t> number =
        colon == std::string::npos ? std::nullopt : ParseDecimal(std::string_view(*text).substr(colon + 1));
    bool digits = colon != std::string::npos && colon + 1 < text->size() && (*text)[colon + 1] >= '0' &&
                  (*text)[colon + 1] <= '9';
    if (!digits || !number || !isDottedIPv4(std::string_view(*text).substr(0, colon)) || *number <= 0 || *number > 65535) {
        return Fail(Format("dev endpoints: %s must be an IPv4 address and port, got %q", key, *text));
    }
    ip = text->substr(0, colon);
    port = static_cast<uint16_t>(*number);
    return {};
}

Status setLink(const json& doc, const char* key, std::string& link) {
    auto text = stringValue(doc, key);
    if (!text) return Fail(text.error());
    auto url = ParseURL(*text);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
        return Fail(Format("dev endpoints: %s must be an http or https link, got %q", key, *text));
    }
    // The rule-set base has paths appended to it.
    link = *text;
    if (key == std::string_view("rule_set_base")) {
        while (link.ends_with('/')) link.pop_back();
    }
    return {};
}

}  // namespace

Result<PublicEndpoints> ParseDevEndpoints(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Fail("dev endpoints: not a JSON object");
    PublicEndpoints ep;
    // Keys absent from the file keep a default PublicEndpoints' values, and the first failing key
    // ends the parse.
    for (const auto& [key, value] : doc.items()) {
        Status st;
        if (key == "ali_resolver") st = setResolver(doc, "ali_resolver", ep.aliResolverIP, ep.aliResolverPort);
        else if (key == "tencent_resolver") st = setResolver(doc, "tencent_resolver", ep.tencentResolverIP, ep.tencentResolverPort);
        else if (key == "rule_set_base") st = setLink(doc, "rule_set_base", ep.ruleSetBaseURL);
        else if (key == "latency_url") st = setLink(doc, "latency_url", ep.latencyTestURL);
        else if (key == "whatsapp_page") st = setLink(doc, "whatsapp_page", ep.whatsAppPageURL);
        else if (key == "google_page") st = setLink(doc, "google_page", ep.googlePageURL);
        else st = Fail(Format("dev endpoints: unknown key %q", key));
        if (!st) return Fail(st.error());
    }
    return ep;
}

// A missing file yields false with nothing changed; other read errors and parse errors are
// failures.
Result<bool> LoadDevEndpointsFile(const std::string& path) {
    auto text = ReadFileText(path);
    if (!text) {
        if (text.error().is(ErrFileNotFound())) return false;
        return Fail(Errorf("dev endpoints: %w", text.error()));
    }
    auto ep = ParseDevEndpoints(*text);
    if (!ep) return Fail(ep.error());
    SetDevEndpoints(*ep);
    return true;
}

}  // namespace ovrin::net
