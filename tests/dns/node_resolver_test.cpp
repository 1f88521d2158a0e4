/*
 * Tests SerialHostResolver. The fixture points the two public UDP resolver endpoints at loopback
 * DNS servers, the system lookup at a TableLocalNetwork, and time at a ManualClock. A lookup
 * queries both UDP servers, prefers the tencent answer when the two differ, and falls back to the
 * system lookup. The address is cached with a source marker and refreshAt = now + kEntryFreshness.
 * Other cases cover the cache-replacement rules of storeCache, fresh lookups that fall back to the
 * cache, answering from a due entry while refreshing it in the background, and the display helpers
 * that mask addresses.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/log_sink.h"
#include "dns/dns_exchange.h"
#include "dns/loopback_dns_server.h"
#include "dns/node_resolver.h"
#include "dns/table_local_network.h"
#include "net/endpoints.h"

namespace ovrin::dns {
namespace {

using namespace std::chrono_literals;
using testing::DNSAnswer;
using testing::LoopbackDNSServer;

using testing::TableLocalNetwork;

class ResolverTest : public ::testing::Test {
protected:
    // The loopback servers are members and already listening by the time SetUp runs, so their
    // ports can go into the endpoints before the resolver is built.
    void SetUp() override {
        net::PublicEndpoints ep;
        ep.aliResolverIP = "127.0.0.1";
        ep.aliResolverPort = ali.port();
        ep.tencentResolverIP = "127.0.0.1";
        ep.tencentResolverPort = tencent.port();
        net::SetDevEndpoints(ep);
        network = std::make_shared<TableLocalNetwork>();
        resolver = std::make_shared<SerialHostResolver>(network, clock);
        SetLogSink([this](std::string_view line) {
            std::lock_guard lock(logMu);
            log.emplace_back(line);
        });
    }
    void TearDown() override { SetLogSink({}); }

    // The 20-second time-out bounds each lookup, so a hang fails the test instead of blocking it.
    Result<std::string> resolve(std::string_view host) {
        auto [ctx, cancel] = Context::Background().withTimeout(20s);
        auto r = resolver->Resolve(ctx, host);
        cancel();
        return r;
    }

    // Both servers answer NXDOMAIN unless a test changes them, so a query the test did not plan
    // yields no address.
    LoopbackDNSServer ali{LoopbackDNSServer::NXDomain()};
    LoopbackDNSServer tencent{LoopbackDNSServer::NXDomain()};
    ManualClock clock;
    std::shared_ptr<TableLocalNetwork> network;
    std::shared_ptr<SerialHostResolver> resolver;
    std::mutex logMu;
    std::vector<std::string> log;
};

// When both servers agree the marker is "A"; when tencent's answer differs, or only tencent
// answers, it is "T". A CNAME-only reply has no A record, so the system lookup answers with marker
// "L".
TEST_F(ResolverTest, MarkersAndPreferenceRule) {
    struct Case {
        const char* name;
        LoopbackDNSServer::AnswerFn ali, tencent;
        const char* local;  // nullptr: the system resolver fails too
        const char* ip;
        const char* source;
    } cases[] = {
        {"both agree", LoopbackDNSServer::Always("198.51.100.1"), LoopbackDNSServer::Always("198.51.100.1"), nullptr,
         "198.51.100.1", "A"},
        {"Tencent overrides Ali", LoopbackDNSServer::Always("198.51.100.1"), LoopbackDNSServer::Always("198.51.100.2"),
         nullptr, "198.51.100.2", "T"},
        {"only Ali", LoopbackDNSServer::Always("198.51.100.3"), LoopbackDNSServer::NXDomain(), nullptr, "198.51.100.3",
         "A"},
        {"only Tencent", LoopbackDNSServer::NXDomain(), LoopbackDNSServer::Always("198.51.100.4"), nullptr,
         "198.51.100.4", "T"},
        {"CNAME only counts as no address",
         [](const Question&) { return DNSAnswer{{{kTypeCNAME, "elsewhere.test"}}}; }, LoopbackDNSServer::NXDomain(),
         "203.0.113.9", "203.0.113.9", "L"},
        {"system resolver last", LoopbackDNSServer::NXDomain(), LoopbackDNSServer::NXDomain(), "203.0.113.8",
         "203.0.113.8", "L"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a new host, because an earlier answer would otherwise be served from the
        // cache.
        std::string host = "host" + std::to_string(n++) + ".test";
        ali.setAnswer(c.ali);
        tencent.setAnswer(c.tencent);
        if (c.local) network->setLocal(host, c.local);
        auto ip = resolve(host);
        ASSERT_TRUE(ip) << ip.error().message();
        EXPECT_EQ(*ip, c.ip);
        NodeDNSCacheEntry e = resolver->peekEntry(host);
        EXPECT_EQ(e.ip, c.ip);
        EXPECT_EQ(e.source, c.source);
        EXPECT_EQ(e.trust, kTrustFallback);
        EXPECT_EQ(e.refreshAt, clock.wallNow() + kEntryFreshness);
    }
}

// When every stage fails, the error comes from the local stage and no entry is cached.
TEST_F(ResolverTest, AllStagesFail) {
    auto ip = resolve("nowhere.test");
    ASSERT_FALSE(ip);
    EXPECT_EQ(ip.error().message(), "node DNS local could not resolve \"nowhere.test\": no such host");
    EXPECT_TRUE(resolver->peekEntry("nowhere.test").ip.empty());
}

TEST_F(ResolverTest, LiteralsAndKeys) {
    // Literals come back trimmed without any query and without a cache entry. IPv6 literals are
    // canonicalised, so "0:0::1" becomes "::1".
    for (const char* lit : {"203.0.113.5", " 203.0.113.5 "}) {
        EXPECT_EQ(*resolver->Resolve(Context::Background(), lit), "203.0.113.5");
        EXPECT_EQ(*resolver->ResolveFresh(Context::Background(), lit), "203.0.113.5");
        EXPECT_EQ(*resolver->ResolveCachedOnly(Context::Background(), lit), "203.0.113.5");
    }
    EXPECT_EQ(*resolver->Resolve(Context::Background(), "0:0::1"), "::1");
    EXPECT_EQ(ali.queries() + tencent.queries(), 0);
    EXPECT_TRUE(resolver->snapshot().empty());

    // A cache-only lookup for an unknown host returns an empty string, not an error. Host keys are
    // trimmed and lower-cased, so the mixed-case lookup is found in lower case.
    EXPECT_EQ(*resolver->ResolveCachedOnly(Context::Background(), "never.test"), "");
    ali.setAnswer(LoopbackDNSServer::Always("198.51.100.9"));
    ASSERT_TRUE(resolve("  Mixed.Case.TEST "));
    EXPECT_EQ(*resolver->ResolveCachedOnly(Context::Background(), "mixed.case.test"), "198.51.100.9");
    EXPECT_EQ(resolver->snapshot().size(), 1u);
}

// Even when due, a stored "T" entry survives a different "A" answer: storeCache returns the kept
// address and leaves refreshAt unchanged. The same address from "A" renews the entry and takes
// over its marker.
TEST_F(ResolverTest, TencentEntryStaysOverDifferentAliAnswer) {
    resolver->storeCache("t.test", "198.51.100.2", "T", true);
    auto before = resolver->peekEntry("t.test");
    clock.advance(2h);  // due
    EXPECT_EQ(resolver->storeCache("t.test", "198.51.100.1", "A", false), "198.51.100.2");
    auto unchanged = resolver->peekEntry("t.test");
    EXPECT_EQ(unchanged.source, "T");
    EXPECT_EQ(unchanged.refreshAt, before.refreshAt);

    EXPECT_EQ(resolver->storeCache("t.test", "198.51.100.2", "A", false), "198.51.100.2");
    auto renewed = resolver->peekEntry("t.test");
    EXPECT_EQ(renewed.source, "A");
    EXPECT_EQ(renewed.refreshAt, clock.wallNow() + kEntryFreshness);

    // A different answer replaces an "L" entry; a forced store replaces anything.
    resolver->storeCache("l.test", "203.0.113.1", "L", false);
    EXPECT_EQ(resolver->storeCache("l.test", "203.0.113.2", "A", false), "203.0.113.2");
    resolver->storeCache("f.test", "198.51.100.2", "T", false);
    EXPECT_EQ(resolver->storeCache("f.test", "198.51.100.7", "A", true), "198.51.100.7");
}

// Both servers answer NXDOMAIN and the table has no local entry, so the live lookup fails. The
// cached address is returned, and the log shows it masked. With nothing cached the fresh lookup
// fails.
TEST_F(ResolverTest, FreshFallsBackToCacheWithMaskedLogLine) {
    resolver->storeCache("cached.test", "198.51.100.77", "T", false);
    auto [ctx, cancel] = Context::Background().withTimeout(20s);
    auto ip = resolver->ResolveFresh(ctx, "cached.test");
    cancel();
    ASSERT_TRUE(ip) << ip.error().message();
    EXPECT_EQ(*ip, "198.51.100.77");
    std::lock_guard lock(logMu);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "node DNS live lookup failed for \"cached.test\"; using cached 198.51.*.*");

    auto missing = resolver->ResolveFresh(Context::Background(), "uncached.test");
    ASSERT_FALSE(missing);
}

// A fresh answer is stored forced, replacing the "T" entry with the new "A" one.
TEST_F(ResolverTest, FreshStoresForcedOverTencentEntry) {
    resolver->storeCache("x.test", "198.51.100.2", "T", false);
    ali.setAnswer(LoopbackDNSServer::Always("198.51.100.1"));
    auto ip = resolver->ResolveFresh(Context::Background(), "x.test");
    ASSERT_TRUE(ip);
    EXPECT_EQ(*ip, "198.51.100.1");
    EXPECT_EQ(resolver->peekEntry("x.test").source, "A");
}

TEST_F(ResolverTest, DueEntryAnswersAtOnceAndRefreshesInBackground) {
    resolver->storeCache("due.test", "198.51.100.5", "A", false);
    // Advancing by exactly kEntryFreshness is enough to make the entry due.
    clock.advance(kEntryFreshness);
    ali.setAnswer(LoopbackDNSServer::Always("198.51.100.6"));
    tencent.setAnswer(LoopbackDNSServer::Always("198.51.100.6"));
    auto ip = resolve("due.test");
    ASSERT_TRUE(ip);
    EXPECT_EQ(*ip, "198.51.100.5");  // the old address, without waiting
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls up to 20 seconds, because the background refresh finishes on another thread.
    while (resolver->peekEntry("due.test").ip != "198.51.100.6" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(resolver->peekEntry("due.test").ip, "198.51.100.6");
}

TEST_F(ResolverTest, SilentHopDoesNotStopTheOther) {
    // The third DNSAnswer field is drop, so this server never replies. The other server's answer
    // is still returned.
    ali.setAnswer([](const Question&) { return DNSAnswer{{}, 0, true}; });
    tencent.setAnswer(LoopbackDNSServer::Always("198.51.100.8"));
    auto r = resolver->collectUDPIPv4(Context::Background(), "slow.test");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ip, "198.51.100.8");
    EXPECT_EQ(r->source, "T");
}

// Masking keeps the first two octets, trims spaces and unwraps IPv4-mapped IPv6; anything else
// gives "". A hint is the mask plus the normalised marker, and a blank mask gives "". Unknown
// markers pass through, while listed names and " CD " map to single letters. firstIPv4 takes the
// first IPv4, including a mapped one, and an error gives "".
TEST(ResolverDisplay, MaskAndMarkers) {
    EXPECT_EQ(MaskIPv4ForDisplay("203.0.113.9"), "203.0.*.*");
    EXPECT_EQ(MaskIPv4ForDisplay(" ::ffff:203.0.113.9 "), "203.0.*.*");
    EXPECT_EQ(MaskIPv4ForDisplay("2001:db8::1"), "");
    EXPECT_EQ(MaskIPv4ForDisplay("host"), "");
    EXPECT_EQ(FormatMaskedHint("203.0.*.*", "tencentUDP"), "203.0.*.* T");
    EXPECT_EQ(FormatMaskedHint("203.0.*.*", "xyz"), "203.0.*.* xyz");
    EXPECT_EQ(FormatMaskedHint("203.0.*.*", ""), "203.0.*.*");
    EXPECT_EQ(FormatMaskedHint("  ", "T"), "");
    const std::pair<const char*, const char*> markers[] = {
        {"local", "L"}, {"aliDoH", "A"}, {"TD", "T"}, {"cloudflareDoH", "G"}, {" CD ", "G"}, {"t", "t"}, {"", ""}};
    for (const auto& [in, want] : markers) EXPECT_EQ(normalizeDisplayMarker(in), want) << in;
    EXPECT_EQ(firstIPv4(std::vector<std::string>{"2001:db8::1", "::ffff:1.2.3.4", "5.6.7.8"}), "1.2.3.4");
    EXPECT_EQ(firstIPv4(Result<std::vector<std::string>>(Fail("x"))), "");
}

// Uses the real system resolver, where localhost is expected to give a 127.x address first. An
// already cancelled context makes the lookup fail.
TEST(SystemResolver, LocalhostAndDeadline) {
    auto [ctx, cancel] = Context::Background().withTimeout(20s);
    auto ips = LookupIPv4(ctx, "localhost");
    cancel();
    ASSERT_TRUE(ips) << ips.error().message();
    ASSERT_FALSE(ips->empty());
    EXPECT_EQ(ips->front().rfind("127.", 0), 0u);

    auto [done, cancelDone] = Context::Background().withCancel();
    cancelDone();
    EXPECT_FALSE(LookupIPv4(done, "localhost"));
}

}  // namespace
}  // namespace ovrin::dns
