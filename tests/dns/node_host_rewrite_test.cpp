/*
 * Tests the rewrite that replaces proxy outbound server names in a subscription profile with
 * looked-up addresses before the build. prepareSubscriptionForBuild parses the profile, collects
 * the distinct hosts of proxy-type outbounds, and resolves each one once through a HostResolver,
 * running at most kMaxLookupsInFlight lookups at a time. It then writes the addresses back and
 * fills a blank TLS server_name with the original host. Two fake resolvers support the checks:
 * TableResolver records which resolver operation each host went through, and GateResolver measures
 * concurrency. The file also covers helpers that compare the server fields of two profiles and
 * build masked address hints per tag.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "dns/node_host_rewrite.h"

namespace ovrin::dns {
namespace {

using json = nlohmann::json;

// Answers from a table and records which operation each host went through.
class TableResolver : public HostResolver {
public:
    // A host missing from the table returns an empty string, not an error, so the rewriter treats
    // it as a cache miss.
    std::map<std::string, std::string> table;  // lower-cased host -> address
    std::map<std::string, std::string> failing;  // lower-cased host -> error text
    std::mutex mu;
    // Keyed by the host exactly as passed in, so the tests can see which spelling the rewriter
    // sent. A later call for the same host overwrites the recorded operation.
    std::map<std::string, std::string> calls;  // host as asked -> operation

    Result<std::string> Resolve(const Context&, std::string_view h) override { return answer(h, "Resolve"); }
    Result<std::string> ResolveCachedOnly(const Context&, std::string_view h) override {
        return answer(h, "CachedOnly");
    }
    Result<std::string> ResolveFresh(const Context&, std::string_view h) override { return answer(h, "Fresh"); }

private:
    // The key is lower-cased so that table lookups ignore case. A failing entry is checked before
    // the table and takes precedence.
    Result<std::string> answer(std::string_view host, const char* op) {
        std::lock_guard lock(mu);
        calls[std::string(host)] = op;
        std::string key(host);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto f = failing.find(key); f != failing.end()) return Fail(f->second);
        auto it = table.find(key);
        return it == table.end() ? std::string() : it->second;
    }
};

// server is taken as json, so a test can also pass a non-string value such as 42.
json outbound(std::string type, std::string tag, json server) {
    return json{{"type", type}, {"tag", tag}, {"server", server}};
}

// In this call the selected tag " SEL " matches "sel" after trimming and case-folding, and its
// host goes through ResolveFresh as written. Other hosts go through ResolveCachedOnly. Literal
// addresses, the selector outbound and the numeric server are left alone. A blank server_name is
// filled, a set one is kept, and no tls object is added where none existed.
TEST(HostRewrite, RewritesNamesKeepsLiteralsAndFillsServerName) {
    json profile = {{"outbounds", json::array({
        outbound("vless", "sel", "Sel.Example"),
        outbound("trojan", "tls-empty", "tls.example"),
        outbound("trojan", "tls-set", "tls.example"),
        outbound("vmess", "no-tls", "plain.example"),
        outbound("socks", "v4", "198.51.100.7"),
        outbound("socks", "v6", "2001:db8::1"),
        outbound("selector", "group", "ignored.example"),
        outbound("http", "unknown", "unknown.example"),
        outbound("http", "numeric", 42),
    })}};
    profile["outbounds"][1]["tls"] = {{"enabled", true}, {"server_name", " "}};
    profile["outbounds"][2]["tls"] = {{"enabled", true}, {"server_name", "keep.example"}};
    auto resolver = std::make_shared<TableResolver>();
    resolver->table = {{"sel.example", "203.0.113.1"}, {"tls.example", "203.0.113.2"}, {"plain.example", "203.0.113.3"}};

    auto out = prepareSubscriptionForBuild(Context::Background(), profile.dump(), " SEL ", resolver, true, true, true);
    ASSERT_TRUE(out) << out.error().message();
    json got = json::parse(*out);
    auto& obs = got["outbounds"];
    EXPECT_EQ(obs[0]["server"], "203.0.113.1");
    EXPECT_FALSE(obs[0].contains("tls"));
    EXPECT_EQ(obs[1]["server"], "203.0.113.2");
    EXPECT_EQ(obs[1]["tls"]["server_name"], "tls.example");
    EXPECT_EQ(obs[2]["tls"]["server_name"], "keep.example");
    EXPECT_EQ(obs[3]["server"], "203.0.113.3");
    EXPECT_EQ(obs[4]["server"], "198.51.100.7");
    EXPECT_EQ(obs[5]["server"], "2001:db8::1");
    EXPECT_EQ(obs[6]["server"], "ignored.example");
    EXPECT_EQ(obs[7]["server"], "unknown.example");  // uncached: keeps its name
    EXPECT_EQ(obs[8]["server"], 42);

    EXPECT_EQ(resolver->calls["Sel.Example"], "Fresh");
    EXPECT_EQ(resolver->calls["tls.example"], "CachedOnly");
    EXPECT_EQ(resolver->calls.count("198.51.100.7"), 0u);
    EXPECT_EQ(resolver->calls.count("ignored.example"), 0u);
    // There are four lookups: Sel.Example, plain.example, unknown.example, and tls.example once
    // even though two outbounds use it.
    EXPECT_EQ(resolver->calls.size(), 4u);  // one lookup per distinct host
}

TEST(HostRewrite, SelectedNodeFailures) {
    json profile = {{"outbounds", json::array({outbound("vless", "sel", "sel.example")})}};
    auto resolver = std::make_shared<TableResolver>();
    // A cache-only miss: the bare error value.
    auto miss = prepareSubscriptionForBuild(Context::Background(), profile.dump(), "sel", resolver, true, false, true);
    ASSERT_FALSE(miss);
    EXPECT_TRUE(miss.error().sameAs(errSelectedNodeDNSUnavailable()));
    // A failed lookup: wrapped, with the lookup's text after it.
    resolver->failing["sel.example"] = "boom";
    auto failed = prepareSubscriptionForBuild(Context::Background(), profile.dump(), "sel", resolver, true, true, true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(errSelectedNodeDNSUnavailable()));
    EXPECT_EQ(failed.error().message(), "selected node dns unavailable: boom");
    // A bad profile.
    auto bad = prepareSubscriptionForBuild(Context::Background(), "{", "sel", resolver, true, true, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("subscription json: ", 0), 0u);
    // A cancelled context wins even when lookups succeed.
    resolver->failing.clear();
    resolver->table["sel.example"] = "203.0.113.1";
    auto [ctx, cancel] = Context::Background().withCancel();
    cancel();
    auto cancelled = prepareSubscriptionForBuild(ctx, profile.dump(), "sel", resolver, true, true, true);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(ErrCanceled()));
}

// Each lookup blocks until ten are running at once (or no more can start),
// so the largest number seen in flight is exactly the limit.
class GateResolver : public HostResolver {
public:
    // total is the number of distinct hosts expected. It lets waiting lookups through once every
    // lookup has started, which covers the case where fewer than the limit can ever be in flight
    // together.
    explicit GateResolver(int total) : total_(total) {}
    int maxInFlight = 0;
    Result<std::string> Resolve(const Context&, std::string_view) override { return gate(); }
    Result<std::string> ResolveCachedOnly(const Context&, std::string_view) override { return gate(); }
    Result<std::string> ResolveFresh(const Context&, std::string_view) override { return gate(); }

private:
    // Each call waits until ten lookups are in flight, until all have started, or until the gate
    // has already opened. The first time ten are in flight released_ latches true, so later calls
    // pass straight through. If the rewriter ever ran more than ten at once, maxInFlight would
    // record the higher number.
    Result<std::string> gate() {
        std::unique_lock lock(mu_);
        ++started_;
        ++inFlight_;
        maxInFlight = std::max(maxInFlight, inFlight_);
        cv_.notify_all();
        // The 30-second bound keeps a broken rewriter from hanging the test forever.
        cv_.wait_for(lock, std::chrono::seconds(30),
                     [&] { return released_ || inFlight_ == kMaxLookupsInFlight || started_ == total_; });
        if (inFlight_ == kMaxLookupsInFlight) released_ = true;
        cv_.notify_all();
        --inFlight_;
        return std::string("203.0.113.1");
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int total_;
    int started_ = 0;
    int inFlight_ = 0;
    bool released_ = false;
};

TEST(HostRewrite, TwelveHostsTenInFlight) {
    json obs = json::array();
    // 25 outbounds use 12 names. Odd indices from 12 up are capitalised, for example i = 13 gives
    // "H1.example". Merging names without regard to case leaves the 12 lookups the gate was built
    // for.
    for (int i = 0; i < 25; ++i) {
        std::string host = "h" + std::to_string(i % 12) + ".example";
        if (i >= 12 && i % 2) host[0] = 'H';  // same host in another letter case
        obs.push_back(outbound("vless", "n" + std::to_string(i), host));
    }
    auto resolver = std::make_shared<GateResolver>(12);
    auto out = prepareSubscriptionForBuild(Context::Background(), json{{"outbounds", obs}}.dump(), "n0", resolver,
                                           true, false, false);
    ASSERT_TRUE(out) << out.error().message();
    // The peak equals the limit, and every outbound, including the capitalised duplicates, gets
    // the address.
    EXPECT_EQ(resolver->maxInFlight, kMaxLookupsInFlight);
    json doc = json::parse(*out);
    for (const auto& ob : doc["outbounds"]) EXPECT_EQ(ob["server"], "203.0.113.1");
}

// No resolver given: the process-wide one answers (here from its empty cache,
// so the name stays as written and nothing leaves the machine).
TEST(HostRewrite, AbsentResolverMeansTheProcessWideOne) {
    // The empty map means the host comes back mapped to an empty string instead of failing.
    auto out = resolveNodeHosts(Context::Background(), {"uncached.example"}, nullptr, {}, false, true);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ((*out)["uncached.example"], "");
}

TEST(HostRewrite, ProfileComparisons) {
    auto profile = [](std::string selServer, std::string otherServer) {
        return json{{"outbounds", json::array({outbound("vless", " Sel ", selServer),
                                               outbound("trojan", "other", otherServer),
                                               outbound("direct", "direct", "x")})}}
            .dump();
    };
    // Fields are keyed by trimmed, lower-cased tag, with servers trimmed. The "direct" outbound is
    // left out, and text that is not JSON gives an empty map.
    auto fields = proxyServerFields(profile(" 203.0.113.1 ", "a.example"));
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"sel", "203.0.113.1"}, {"other", "a.example"}}));
    EXPECT_TRUE(proxyServerFields("not json").empty());

    EXPECT_TRUE(sameProxyServers(profile("1.1.1.1", "a"), profile("1.1.1.1", "a")));
    EXPECT_FALSE(sameProxyServers(profile("1.1.1.1", "a"), profile("1.1.1.2", "a")));

    // Per these cases the selected server counts as covered when its address is unchanged, when
    // the new profile has a name rather than a literal, or when the selected tag is blank. A
    // changed literal for the selected tag is not covered, and the tag is matched
    // case-insensitively.
    EXPECT_TRUE(selectedProxyServerCovered(profile("1.1.1.1", "a"), profile("1.1.1.1", "b"), "sel"));
    EXPECT_FALSE(selectedProxyServerCovered(profile("1.1.1.1", "a"), profile("1.1.1.2", "a"), "SEL"));
    EXPECT_TRUE(selectedProxyServerCovered(profile("1.1.1.1", "a"), profile("name.example", "a"), "sel"));
    EXPECT_TRUE(selectedProxyServerCovered(profile("1.1.1.1", "a"), profile("1.1.1.2", "a"), " "));
}

TEST(HostRewrite, MaskedHints) {
    auto resolver = std::make_shared<SerialHostResolver>(std::make_shared<DirectNodeDNSNetwork>());
    resolver->storeCache("t.example", "203.0.113.9", "T", false);
    json profile = {{"outbounds", json::array({
        outbound("vless", "lit", "198.51.100.7"),
        outbound("vless", "Cached", "T.Example"),
        outbound("vless", "v6", "2001:db8::1"),
        outbound("vless", "port", "a.example:443"),
        outbound("vless", "uncached", "u.example"),
    })}};
    // A literal IPv4 is masked to its first two octets. A cached name gives the masked cached
    // address followed by its marker. IPv6 and host:port servers get no hint, and an uncached name
    // gets an empty hint.
    auto hints = MaskedCachedIPv4ByTag(hintServersByTag(profile.dump()), resolver);
    EXPECT_EQ(hints["lit"], "198.51.*.*");
    EXPECT_EQ(hints["Cached"], "203.0.*.* T");
    EXPECT_EQ(hints.count("v6"), 0u);
    EXPECT_EQ(hints.count("port"), 0u);
    EXPECT_EQ(hints["uncached"], "");
    // The tag lookup trims and ignores case, so " cached " finds "Cached". An empty tag or
    // unparsable profile text gives nothing.
    EXPECT_EQ(MaskedCachedIPv4ForTag(hintServersByTag(profile.dump()), " cached ", resolver), "203.0.*.* T");
    EXPECT_EQ(MaskedCachedIPv4ForTag(hintServersByTag(profile.dump()), "", resolver), "");
    EXPECT_TRUE(MaskedCachedIPv4ByTag(hintServersByTag("{"), resolver).empty());
}

}  // namespace
}  // namespace ovrin::dns
