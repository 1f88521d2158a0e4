/*
 * Turns the proxy outbounds of a JSON profile into address form. prepareSubscriptionForBuild
 * collects the host names of proxy outbounds, resolveNodeHosts looks them up in parallel through a
 * HostResolver, and each matching outbound's server is replaced with the address while an empty
 * tls.server_name takes the old name. The read-only helpers parse a profile into tag-to-server
 * maps, to compare two profiles or to build masked address hints from the resolver's cache with no
 * lookup. Tags and hosts are compared ignoring ASCII case.
 */
#include "dns/node_host_rewrite.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "net/socket.h"

namespace ovrin::dns {
namespace {

using json = nlohmann::json;

// An outbound counts as a proxy only when it is an object whose string type, lower-cased, is in
// this set; any other type is left alone.
bool isProxyOutbound(const json& v) {
    static const std::set<std::string, std::less<>> types = {
        "ssh",    "http",     "tuic",      "socks",     "vless",     "vmess",      "anytls",
        "trojan", "hysteria", "hysteria2", "shadowtls", "wireguard", "shadowsocks"};
    if (!v.is_object()) return false;
    auto it = v.find("type");
    return it != v.end() && it->is_string() && types.contains(ToLowerASCII(it->get<std::string>()));
}

// A member read as text only when it is a string; anything else is empty.
std::string stringField(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Non-throwing parse; invalid JSON gives nullopt.
std::optional<json> parseProfile(std::string_view profile) {
    json doc = json::parse(profile, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

// Points into the parsed document so the address can be written back in place; the pointers stay
// valid because the outbounds array is not resized while they are held.
struct NodeHost {
    json* outbound;
    std::string host;
    bool required;
};

}  // namespace

const Error& errSelectedNodeDNSUnavailable() {
    static const Error e = Error::New("selected node dns unavailable");
    return e;
}

Result<std::map<std::string, std::string>> resolveNodeHosts(const Context& ctx, const std::vector<std::string>& hosts,
                                                            const std::shared_ptr<HostResolver>& resolver,
                                                            const std::set<std::string>& required, bool freshSelected,
                                                            bool cachedOnly) {
    std::map<std::string, std::string> result;
    if (hosts.empty()) return result;
    // An absent resolver means the process-wide one.
    const std::shared_ptr<HostResolver> active = resolver ? resolver : PackageHostResolver();
    // Shared between the caller and the workers; every field is guarded by mu, and cv is signalled
    // each time a lookup finishes and frees a token.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::map<std::string, std::string> addresses;
        std::optional<Error> firstErr;
        int inFlight = 0;
    };
    auto shared = std::make_shared<Shared>();
    // Takes ctx, active, required and the flags by reference, which is valid because every worker
    // is joined before returning. A required host uses ResolveFresh when freshSelected; otherwise
    // ResolveCachedOnly when cachedOnly, else Resolve. Only a required host's failure is recorded;
    // any other host that fails simply gets no address.
    auto lookup = [&, shared](const std::string& host) {
        std::string key = ToLowerASCII(host);
        bool isRequired = required.contains(key);
        Result<std::string> ip = isRequired && freshSelected ? active->ResolveFresh(ctx, host)
                                 : cachedOnly                ? active->ResolveCachedOnly(ctx, host)
                                                             : active->Resolve(ctx, host);
        std::lock_guard lock(shared->mu);
        if (!ip) {
            if (isRequired && !shared->firstErr) shared->firstErr = ip.error();
        } else {
            shared->addresses[key] = *ip;
        }
        // The token is given back only after the result is stored, so a waiting caller may start
        // the next host.
        --shared->inFlight;
        shared->cv.notify_all();
    };
    std::vector<std::thread> workers;
    for (const std::string& host : hosts) {
        // A cancelled context stops new lookups; those already started finish and are joined, then
        // the context error is returned.
        if (ctx.done()) break;
        {
            // A token: wait while ten lookups are running.
            std::unique_lock lock(shared->mu);
            // With eleven hosts, the eleventh waits here until one of the first ten finishes.
            shared->cv.wait(lock, [&] { return shared->inFlight < kMaxLookupsInFlight; });
            ++shared->inFlight;
        }
        try {
            // If no thread can be created the lookup runs inline; the token taken above is
            // released by the lookup itself.
            workers.emplace_back(lookup, host);
        } catch (const std::system_error&) {
            lookup(host);  // no thread to be had: the caller waits anyway
        }
    }
    for (auto& w : workers) w.join();
    // A cancelled context is reported ahead of any lookup error.
    if (auto e = ctx.err()) return Fail(*e);
    // Wraps errSelectedNodeDNSUnavailable with %w so callers can test for it while keeping the
    // cause.
    if (shared->firstErr) return Fail(Errorf("%w: %v", errSelectedNodeDNSUnavailable(), *shared->firstErr));
    // A required host whose lookup succeeded with an empty or blank address, e.g. a cache-only
    // miss, still fails here.
    for (const std::string& key : required) {
        auto it = shared->addresses.find(key);
        if (it == shared->addresses.end() || TrimSpace(it->second).empty()) return Fail(errSelectedNodeDNSUnavailable());
    }
    return shared->addresses;
}

Result<std::string> prepareSubscriptionForBuild(const Context& ctx, std::string_view profile,
                                                std::string_view selectedTag, const std::shared_ptr<HostResolver>& resolver,
                                                bool allNodes, bool freshSelected, bool cachedOnly) {
    json doc;
    try {
        // A throwing parse, unlike the readers below, so a bad profile reports the parser's
        // message.
        doc = json::parse(profile);
    } catch (const json::exception& ex) {
        return Fail(Errorf("subscription json: %w", Error::New(ex.what())));
    }
    std::string selected = Trimmed(selectedTag);
    std::vector<NodeHost> nodeHosts;
    std::set<std::string> required;
    // A document without an outbounds array is returned re-serialised and otherwise unchanged.
    if (doc.is_object() && doc.contains("outbounds") && doc["outbounds"].is_array()) {
        for (json& ob : doc["outbounds"]) {
            if (!isProxyOutbound(ob)) continue;
            std::string server = Trimmed(stringField(ob, "server"));
            // Servers that are already IP literals need no lookup.
            if (server.empty() || net::IsIPLiteral(server)) continue;
            // Tags match ignoring ASCII case; with allNodes false only the selected outbound is
            // collected, and only selected hosts become required.
            bool isSelected = EqualFoldASCII(stringField(ob, "tag"), selected);
            if (!allNodes && !isSelected) continue;
            nodeHosts.push_back({&ob, server, isSelected});
            if (isSelected) required.insert(ToLowerASCII(server));
        }
    }
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    // Hosts are deduplicated ignoring case, keeping the first spelling, so a name shared by
    // several outbounds is looked up once.
    for (const NodeHost& nh : nodeHosts) {
        if (seen.insert(ToLowerASCII(nh.host)).second) hosts.push_back(nh.host);
    }
    auto addresses = resolveNodeHosts(ctx, hosts, resolver, required, freshSelected, cachedOnly);
    if (!addresses) return Fail(addresses.error());
    // Every collected outbound, duplicates included, is rewritten from the one lookup map; hosts
    // without an address keep their name.
    for (NodeHost& nh : nodeHosts) {
        auto it = addresses->find(ToLowerASCII(nh.host));
        if (it == addresses->end() || it->second.empty()) continue;
        json& ob = *nh.outbound;
        auto tls = ob.find("tls");
        // Filled only when a tls object exists and its server_name is empty or blank, so TLS keeps
        // the host name after server becomes an address.
        if (tls != ob.end() && tls->is_object() && Trimmed(stringField(*tls, "server_name")).empty()) {
            (*tls)["server_name"] = nh.host;
        }
        ob["server"] = it->second;
    }
    // Compact output; nlohmann::json's default object sorts keys, so member order may differ from
    // the input.
    return doc.dump();
}

std::map<std::string, std::string> proxyServerFields(std::string_view profile) {
    std::map<std::string, std::string> out;
    auto doc = parseProfile(profile);
    // An unparsable profile or one without an outbounds array gives an empty map.
    if (!doc || !doc->is_object() || !doc->contains("outbounds") || !(*doc)["outbounds"].is_array()) return out;
    for (const json& ob : (*doc)["outbounds"]) {
        if (!isProxyOutbound(ob)) continue;
        std::string tag = ToLowerASCII(TrimSpace(stringField(ob, "tag")));
        // Outbounds without a tag are skipped; a repeated tag keeps the last outbound's server.
        if (tag.empty()) continue;
        out[tag] = Trimmed(stringField(ob, "server"));
    }
    return out;
}

// Equal when both have the same tags with byte-equal server text; two profiles that do not parse
// compare equal, both maps being empty.
bool sameProxyServers(std::string_view a, std::string_view b) {
    auto fa = proxyServerFields(a);
    auto fb = proxyServerFields(b);
    if (fa.size() != fb.size()) return false;
    for (const auto& [key, server] : fa) {
        auto it = fb.find(key);
        if ((it == fb.end() ? std::string() : it->second) != server) return false;
    }
    return true;
}

// True when there is nothing to check: no selected tag, or the candidate's selected server is
// missing, blank or a host name. When the candidate already holds an IP literal, the current
// profile must hold the same text under that tag.
bool selectedProxyServerCovered(std::string_view current, std::string_view candidate, std::string_view selectedTag) {
    std::string key = ToLowerASCII(TrimSpace(selectedTag));
    if (key.empty()) return true;
    auto cand = proxyServerFields(candidate);
    auto it = cand.find(key);
    std::string server = it == cand.end() ? std::string() : Trimmed(it->second);
    if (server.empty() || !net::IsIPLiteral(server)) return true;
    auto cur = proxyServerFields(current);
    auto ct = cur.find(key);
    return ct != cur.end() && ct->second == server;
}

// Unlike proxyServerFields, tags keep their case, and any server containing ':' is skipped.
HintServers hintServersByTag(std::string_view profile) {
    HintServers servers;
    auto doc = parseProfile(profile);
    if (!doc || !doc->is_object() || !doc->contains("outbounds")) return servers;
    const json& outbounds = (*doc)["outbounds"];
    if (!outbounds.is_array()) return servers;
    for (const json& ob : outbounds) {
        if (!isProxyOutbound(ob)) continue;
        std::string tag = Trimmed(stringField(ob, "tag"));
        std::string server = Trimmed(stringField(ob, "server"));
        if (tag.empty() || server.empty() || server.find(':') != std::string::npos) continue;
        servers[tag] = server;
    }
    return servers;
}

namespace {

// An IPv4 literal is masked directly with no marker; a host name uses the cached entry's address
// and source marker, and gives empty when there is no SerialHostResolver or no cached IPv4.
std::string maskedHintForServer(const std::string& server, const SerialHostResolver* serial) {
    if (net::IsIPv4Literal(server)) return MaskIPv4ForDisplay(server);
    if (!serial) return {};
    NodeDNSCacheEntry e = serial->peekEntry(server);
    std::string masked = MaskIPv4ForDisplay(e.ip);
    return masked.empty() ? std::string() : FormatMaskedHint(masked, e.source);
}

}  // namespace

std::map<std::string, std::string> MaskedCachedIPv4ByTag(const HintServers& servers,
                                                         const std::shared_ptr<HostResolver>& resolver) {
    // Falls back to the process-wide resolver when the given one is null or not a
    // SerialHostResolver.
    std::shared_ptr<SerialHostResolver> serial = AsSerialResolver(resolver);
    std::map<std::string, std::string> hints;
    // Every tag gets an entry, empty when there is no hint.
    for (const auto& [tag, server] : servers) hints[tag] = maskedHintForServer(server, serial.get());
    return hints;
}

std::string MaskedCachedIPv4ForTag(const HintServers& servers, std::string_view rawTag,
                                   const std::shared_ptr<HostResolver>& resolver) {
    std::string tag = Trimmed(rawTag);
    if (tag.empty()) return {};
    std::shared_ptr<SerialHostResolver> serial = AsSerialResolver(resolver);
    // The exact tag's hint is used only when non-empty; otherwise the first key equal to the tag
    // ignoring case decides, in map order, even if its hint is empty, e.g. tag "hk" finds key
    // "HK".
    if (auto it = servers.find(tag); it != servers.end()) {
        if (std::string hint = maskedHintForServer(it->second, serial.get()); !hint.empty()) return hint;
    }
    for (const auto& [key, server] : servers) {
        if (EqualFoldASCII(key, tag)) return maskedHintForServer(server, serial.get());
    }
    return {};
}

}  // namespace ovrin::dns
