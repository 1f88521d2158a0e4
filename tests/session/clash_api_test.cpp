// The control-API client against loopback servers of the test's own.
#include <gtest/gtest.h>

#include "net/endpoints.h"
#include "session/clash_api.h"
#include "net/http_stub.h"

namespace ovrin::session {
namespace {

using ovrin::testing::HTTPStub;

// Builds a client aimed at the stub's port on loopback. The secret is passed through as given, so
// the tests can see whether the client trims it or leaves it out.
ClashAPI apiFor(const HTTPStub& server, std::string secret) {
    return ClashAPI{"http://127.0.0.1:" + std::to_string(server.port()), std::move(secret)};
}

// The expected rule is as follows. With no deadline, or with a deadline further away than 8 s, the
// client timeout is 8 s. With a closer deadline, it follows the time left: for a 2 s deadline, the
// timeout is at most 2 s and above 1 s.
TEST(ClashAPIClient, ClientTimeoutRule) {
    EXPECT_EQ(clashClientTimeout(Context::Background()), 8s);
    auto [long_, c1] = Context::Background().withTimeout(20s);
    EXPECT_EQ(clashClientTimeout(long_), 8s);
    auto [short_, c2] = Context::Background().withTimeout(2s);
    Duration got = clashClientTimeout(short_);
    EXPECT_LE(got, 2s);
    EXPECT_GT(got, 1s);
}

TEST(ClashAPIClient, RequestShapeAndAuthorization) {
    HTTPStub server({204, ""});
    // With an empty secret, no Authorization header may be sent. The non-ASCII proxy name must
    // reach the JSON body unchanged.
    ASSERT_TRUE(apiFor(server, "").SelectProxy(Context::Background(), "ovrin-active", "香港 01"));
    // The group name "a/b c?" checks path-segment escaping: "/" becomes %2F, " " becomes %20 and
    // "?" becomes %3F. The padded secret shows that whitespace is trimmed before "Bearer " is
    // prefixed.
    ASSERT_TRUE(apiFor(server, "  s3cret ").SelectProxy(Context::Background(), "a/b c?", "x"));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].target, "/proxies/ovrin-active");
    EXPECT_FALSE(reqs[0].headers.contains("authorization"));
    EXPECT_EQ(net::headerGet(reqs[0].headers, "content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(reqs[0].body), (nlohmann::json{{"name", "香港 01"}}));
    EXPECT_EQ(reqs[1].target, "/proxies/a%2Fb%20c%3F");
    EXPECT_EQ(net::headerGet(reqs[1].headers, "authorization"), "Bearer s3cret");
}

TEST(ClashAPIClient, ErrorTexts) {
    {
        HTTPStub server({401, "Unauthorized\n"});
        // The error text has the form "clash api METHOD PATH: status text (body)". A trailing
        // newline in the body is dropped before the body goes into the parentheses.
        auto st = apiFor(server, "x").doRequest(Context::Background(), "GET", "/version", nullptr, nullptr);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "clash api GET /version: 401 Unauthorized (Unauthorized)");
    }
    {
        // An empty body leaves out the parenthesised part altogether.
        HTTPStub server({503, ""});
        auto st = apiFor(server, "x").doRequest(Context::Background(), "POST", "/cache/dns/flush", nullptr, nullptr);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "clash api POST /cache/dns/flush: 503 Service Unavailable");
    }
    {
        // A 3000-byte body is cut to its first 1024 bytes in the error text.
        HTTPStub server({500, std::string(3000, 'x')});
        auto st = apiFor(server, "x").doRequest(Context::Background(), "GET", "/proxies", nullptr, nullptr);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "clash api GET /proxies: 500 Internal Server Error (" + std::string(1024, 'x') + ")");
    }
    {
        HTTPStub server({404, "{\"message\":\"Resource not found\"}"});
        // A 404 from the group-delay call maps to a dedicated "not supported" error. An empty URL
        // and a timeout of 0 fall back to the default test address and to 12000 ms.
        auto r = apiFor(server, "x").GroupDelay(Context::Background(), "ovrin-active", "", 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "group delay not supported");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        // Keys in order, form-style escaping, the default test address and time-out.
        EXPECT_EQ(reqs[0].target,
                  "/group/ovrin-active/delay?timeout=12000&url=https%3A%2F%2Fwww.gstatic.com%2Fgenerate_204");
    }
    {
        HTTPStub server({400, std::string(600, 'y')});
        // Group-delay errors use a different form: "group delay: status text body", with no
        // parentheses and with the body cut to 512 bytes. The query is form-escaped, so the space
        // in the URL becomes "+".
        auto r = apiFor(server, "x").GroupDelay(Context::Background(), "g", "http://127.0.0.1/a b", 500);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "group delay: 400 Bad Request " + std::string(512, 'y'));
        EXPECT_EQ(server.requests()[0].target, "/group/g/delay?timeout=500&url=http%3A%2F%2F127.0.0.1%2Fa+b");
    }
}

TEST(ClashAPIClient, GroupDelayReplies) {
    {
        // Each proxy maps to its delay. A delay of 0 is kept as an entry and is not dropped.
        HTTPStub server({200, "{\"a\":120,\"b\":0}"});
        auto r = apiFor(server, "x").GroupDelay(Context::Background(), "g", "", 0);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, (std::map<std::string, int>{{"a", 120}, {"b", 0}}));
    }
    {
        // A JSON null reply gives an empty map, not an error.
        HTTPStub server({200, "null"});
        auto r = apiFor(server, "x").GroupDelay(Context::Background(), "g", "", 0);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
    }
    // A string delay, a top-level array and malformed JSON must each fail.
    for (const char* bad : {"{\"a\":\"fast\"}", "[1]", "{not json"}) {
        HTTPStub server({200, bad});
        EXPECT_FALSE(apiFor(server, "x").GroupDelay(Context::Background(), "g", "", 0)) << bad;
    }
}

TEST(ClashAPIClient, GroupDelayTakesTheTestAddressFromTheEndpointsTable) {
    // A development build's loopback stand-in is what the core is asked to
    // measure against; no public address is written in the client.
    net::PublicEndpoints loopback;
    // SetDevEndpoints changes process-wide state. It is reset before any assertion, so a failing
    // assertion cannot leave the loopback address in place for later tests.
    loopback.latencyTestURL = "http://127.0.0.1:18082/generate_204";
    net::SetDevEndpoints(loopback);
    HTTPStub server({200, "{}"});
    auto r = apiFor(server, "x").GroupDelay(Context::Background(), "ovrin-active", "", 3000);
    net::SetDevEndpoints(net::PublicEndpoints{});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(server.requests().at(0).target,
              "/group/ovrin-active/delay?timeout=3000&url=http%3A%2F%2F127.0.0.1%3A18082%2Fgenerate_204");
}

TEST(ClashAPIClient, ProxyHistoriesTakeThePositiveLastEntry) {
    // Only the last history entry counts. "fast" ends at 88 and is kept. "lastFailed" ends at 0
    // and is dropped, even though an earlier entry is positive. An empty history and a missing
    // history key give no entry.
    HTTPStub server({200, R"({"proxies":{
        "fast":{"history":[{"delay":0,"time":"2026-01-01T00:00:00Z"},{"delay":88,"time":"2026-03-04T05:06:07.5+08:00"}]},
        "lastFailed":{"history":[{"delay":55,"time":"2026-01-01T00:00:00Z"},{"delay":0,"time":"2026-01-01T00:01:00Z"}]},
        "empty":{"history":[]},
        "none":{"type":"direct"}}})"});
    auto r = apiFor(server, "x").ProxyHistories(Context::Background());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    ASSERT_TRUE(r->contains("fast"));
    EXPECT_EQ(r->at("fast").Delay, 88);
    // The +08:00 offset is subtracted: 05:06:07.5 local becomes 21:06:07.5 UTC on the day before.
    // The fractional second survives.
    auto want = parseRFC3339("2026-03-03T21:06:07.5Z");
    ASSERT_TRUE(want);
    EXPECT_EQ(r->at("fast").Time, *want);
}

TEST(ClashAPIClient, WaitReadyEndsWithTheContext) {
    // A port nobody listens on: every attempt is refused until the deadline.
    auto probe = net::ListenTCP("127.0.0.1", 0);
    ASSERT_TRUE(probe);
    uint16_t port = probe->port();
    probe->close();
    ClashAPI api{"http://127.0.0.1:" + std::to_string(port), "x"};
    // WaitReady keeps retrying until the 300 ms deadline. It then wraps the context error, so that
    // is() still matches the deadline error.
    auto [ctx, cancel] = Context::Background().withTimeout(300ms);
    auto st = api.WaitReady(ctx);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrDeadlineExceeded()));
    EXPECT_EQ(st.error().message(), "clash api not ready: context deadline exceeded");

    // A 200 reply to the version probe ends the wait successfully, well within 5 s.
    HTTPStub server({200, "{\"version\":\"x\"}"});
    auto [ok, c2] = Context::Background().withTimeout(5s);
    EXPECT_TRUE(apiFor(server, "x").WaitReady(ok));
}

TEST(ClashAPIClient, RFC3339) {
    using namespace std::chrono;
    // When ok is false, unixMillis is ignored.
    struct Case {
        const char* text;
        bool ok;
        long long unixMillis;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"1970-01-01T00:00:01.25Z", true, 1250},
        {"1970-01-01T08:00:00+08:00", true, 0},
        {"1969-12-31T23:00:00-01:00", true, 0},
        {"2026-12-15T13:04:38.587123456Z", true, 1797339878587},
        {"2026-12-15 13:04:38Z", false, 0},
        {"2026-13-15T13:04:38Z", false, 0},
        {"2026-02-30T13:04:38Z", false, 0},
        {"2026-12-15T13:04:38", false, 0},
        {"2026-12-15T13:04:38.Z", false, 0},
        {"", false, 0},
    };
    // A few worked cases. 00:00:01.25Z gives 1250 ms. 08:00+08:00 and 23:00-01:00 of the day
    // before both land on the epoch. Nine fraction digits are truncated to milliseconds. A space
    // separator, month 13, a day past the month's end, a missing zone, a dot with no digits and
    // empty text are all rejected.
    for (const auto& c : cases) {
        auto t = parseRFC3339(c.text);
        ASSERT_EQ(t.has_value(), c.ok) << c.text;
        if (c.ok) {
            // Milliseconds are compared only for accepted inputs. A rejected input has no value to
            // read.
            EXPECT_EQ(duration_cast<milliseconds>(t->time_since_epoch()).count(), c.unixMillis) << c.text;
        }
    }
}

}  // namespace
}  // namespace ovrin::session
