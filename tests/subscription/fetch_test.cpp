/*
 * Tests fetchSubscription end to end against a programmable HTTP server and a DNS server, both on
 * loopback. FetchTest points both public resolver endpoints at the DNS server and builds a
 * resolver on them, so a link that names a host reaches the same loopback server. Each test
 * fetches a path whose server behaviour is fixed by serve, then checks the profile, the
 * header-derived fields, the localized error text or the DNS query count. The request builder and
 * the mapping of fetch errors are also tested on their own, without a network.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "dns/loopback_dns_server.h"
#include "dns/table_local_network.h"
#include "locale/locale.h"
#include "net/endpoints.h"
#include "net/http_message.h"
#include "net/loopback_server.h"
#include "subscription/fetch.h"

namespace ovrin::subscription {
namespace {

using namespace std::chrono_literals;
using net::TcpConn;

// The profile every successful path returns. Each framing must yield exactly these bytes.
const std::string kProfile = R"({"outbounds":[{"type":"socks","tag":"a","server":"127.0.0.1","server_port":1}]})";

// An empty value is how the tests turn OVRIN_HTTP_VERIFY_CODE off.
void setEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// Encodes body as HTTP chunked transfer encoding with chunks of at most piece bytes and hex sizes.
// For a 10-byte body and piece 7 the output is "7\r\n", 7 bytes, "\r\n", "3\r\n", 3 bytes, "\r\n",
// and then the closing "0\r\n\r\n". An empty body gives only the closing chunk.
std::string chunked(std::string_view body, size_t piece) {
    std::string out;
    char size[32];
    for (size_t i = 0; i < body.size(); i += piece) {
        std::string_view part = body.substr(i, piece);
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size;
        out.append(part);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A programmable subscription server on loopback. Paths:
//   /ok /chunked /close         the profile with Content-Length, chunked, or ended by close
//   /r/<n>                      302 to /r/<n-1>; /r/0 is /ok
//   /status/<code>?<body>       that status with the query as body
//   /size/<n> /chunksize/<n>    a body of n bytes (Content-Length / chunked)
//   /hang                       a head and part of a body, then silence
//   /hang-open                  a head without a length, a body, then silence
//   /verify/<code>              the profile with X-Subscription-Verify: <code>
class SubscriptionServer {
public:
    // The loopback server calls serve for each connection it accepts.
    SubscriptionServer()
        : server_([this](TcpConn& conn, const Context& ctx) { serve(conn, ctx); }) {}

    std::string url(std::string_view path) const { return server_.url(path); }
    uint16_t port() const { return server_.port(); }
    // Returns a copy taken under mu_, the lock serve also holds while it records a request.
    net::HttpRequest lastRequest() const {
        std::lock_guard lock(mu_);
        return last_;
    }

private:
    void serve(TcpConn& conn, const Context& ctx) {
        // Reads the request with a 1 << 16 = 65536 byte limit. If the read fails, the connection
        // ends with no reply.
        auto req = net::readHTTPRequest(conn, ctx, 1 << 16);
        if (!req) return;
        {
            std::lock_guard lock(mu_);
            last_ = *req;
        }
        // The path is the target up to '?'. The query is what follows it, and is empty when there
        // is no '?'.
        std::string path = req->target.substr(0, req->target.find('?'));
        std::string query = req->target.find('?') == std::string::npos ? "" : req->target.substr(req->target.find('?') + 1);
        // Every non-error reply carries X-Account-Expire. The fetch is expected to keep only its
        // date part and drop the time.
        std::string head = "HTTP/1.1 200 OK\r\nX-Account-Expire: 2030-02-30T00:00:00\r\n";
        auto send = [&](std::string_view bytes) { (void)conn.writeAll(ctx, bytes); };
        if (path == "/ok") {
            send(head + "Content-Length: " + std::to_string(kProfile.size()) + "\r\n\r\n" + kProfile);
        } else if (path == "/chunked") {
            send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(kProfile, 7));
        } else if (path == "/close") {
            send(head + "\r\n" + kProfile);
        } else if (path.starts_with("/r/")) {
            // Each hop lowers n by one and n == 1 goes to /ok, so /r/5 makes five 302 replies
            // before the profile, and /r/6 makes six.
            int n = std::stoi(path.substr(3));
            std::string next = n == 1 ? "/ok" : "/r/" + std::to_string(n - 1);
            send("HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n");
        } else if (path.starts_with("/status/")) {
            std::string body;
            // Percent-decodes the query so tests can send spaces and non-ASCII bodies. For
            // example, "Account%20EXPIRED" becomes "Account EXPIRED".
            for (size_t i = 0; i < query.size(); ++i) {
                if (query[i] == '%' && i + 2 < query.size()) {
                    body += static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    body += query[i];
                }
            }
            // The status code is taken as-is from the path, with a placeholder reason phrase. The
            // length is that of the decoded body.
            send("HTTP/1.1 " + path.substr(8) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                 body);
        } else if (path.starts_with("/size/")) {
            // A body of n 'x' bytes, so the size limit can be hit exactly.
            std::string body(std::stoul(path.substr(6)), 'x');
            send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (path.starts_with("/chunksize/")) {
            std::string body(std::stoul(path.substr(11)), 'x');
            // The same body sent in chunks of 65536 bytes, so the limit is also checked for
            // chunked bodies.
            send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 65536));
        } else if (path == "/hang") {
            // Declares 100 bytes but sends 7, then holds the connection for up to 60 s. The
            // client's own deadline has to end the fetch.
            send(head + "Content-Length: 100\r\n\r\npartial");
            ctx.waitDone(60s);
        } else if (path == "/hang-open") {
            // With no length, the body ends only at close. The server never closes, so the body is
            // never complete.
            send(head + "\r\n" + kProfile);
            ctx.waitDone(60s);
        } else if (path.starts_with("/verify/")) {
            // Echoes the code from the path with its case kept, so the test can show that the
            // comparison ignores case.
            send(head + "X-Subscription-Verify: " + path.substr(8) + "\r\nContent-Length: " +
                 std::to_string(kProfile.size()) + "\r\n\r\n" + kProfile);
        }
    }

    mutable std::mutex mu_;
    net::HttpRequest last_;
    testing::LoopbackServer server_;
};

class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        net::PublicEndpoints ep;
        // Both public resolvers go to the loopback DNS server, so no query leaves the machine and
        // each one is counted there.
        ep.aliResolverIP = ep.tencentResolverIP = "127.0.0.1";
        ep.aliResolverPort = dnsServer.port();
        ep.tencentResolverPort = dnsServer.port();
        net::SetDevEndpoints(ep);
        resolver = std::make_shared<dns::SerialHostResolver>(std::make_shared<testing::TableLocalNetwork>());
        // Cleared before every test, so only VerifyHeader runs with a verify code set.
        setEnv("OVRIN_HTTP_VERIFY_CODE", "");
    }
    // Every fixture fetch uses the same valid device id, so failures come from the server's reply.
    Result<FetchedSubscription> fetch(std::string_view path) {
        return fetchSubscription(server.url(path), "abcd1234", resolver);
    }
    // Collapses a success to "ok" so that success and localized errors compare as strings.
    static std::string message(const Result<FetchedSubscription>& r) { return r ? "ok" : r.error().message(); }

    testing::LoopbackDNSServer dnsServer{testing::LoopbackDNSServer::Always("127.0.0.1")};
    std::shared_ptr<dns::SerialHostResolver> resolver;
    SubscriptionServer server;
};

// Content-Length, chunked, close-delimited and a five-hop redirect must all give the same profile
// and expiry. The last request seen is /ok because the redirect chain ends there. Host carries the
// port, and the client asks for an identity encoding and a closed connection.
TEST_F(FetchTest, BodyFramingsAndRequestHeaders) {
    for (const char* path : {"/ok", "/chunked", "/close", "/r/5"}) {
        SCOPED_TRACE(path);
        auto got = fetch(path);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->profile, kProfile);
        EXPECT_EQ(got->accountExpire, "2030-02-30");
    }
    net::HttpRequest req = server.lastRequest();
    EXPECT_EQ(req.target, "/ok");
    EXPECT_EQ(net::headerGet(req.headers, "host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(net::headerGet(req.headers, "user-agent"), "ovrin/4.7.0");
    EXPECT_EQ(net::headerGet(req.headers, "x-device-id"), "abcd1234");
    EXPECT_EQ(net::headerGet(req.headers, "accept-encoding"), "identity");
    EXPECT_EQ(net::headerGet(req.headers, "connection"), "close");
}

// Five redirects are followed. The sixth 302 is reported as a failed request with that status.
TEST_F(FetchTest, SixthRedirectFails) {
    auto got = fetch("/r/6");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              locale::tr("Subscription request failed (HTTP 302)", "订阅请求失败（HTTP 302）"));
}

// 401 means an invalid link. A 403 body that contains "expired" in any case, even inside a longer
// text, means expiry, and one that mentions the device means a mismatch. Any other 403 body, an
// empty one, a 302 without Location, and 500 all fall back to the generic text with the code,
// while 429 has its own text.
TEST_F(FetchTest, StatusTexts) {
    struct Case {
        const char* path;
        const char* en;
        const char* zh;
    } cases[] = {
        {"/status/401", "Invalid subscription link, please get a new one", "订阅链接无效，请重新获取"},
        {"/status/403?Account%20EXPIRED", "Account expired, please renew", "账号已到期，请续费"},
        {"/status/403?%E8%BF%87%E6%9C%9F", "Account expired, please renew", "账号已到期，请续费"},
        {"/status/403?Device%20limit", "Device mismatch. Reset the account and subscribe again",
         "设备不匹配，请重置账号后重新订阅"},
        {"/status/403?nope", "Subscription request failed (HTTP 403)", "订阅请求失败（HTTP 403）"},
        {"/status/403", "Subscription request failed (HTTP 403)", "订阅请求失败（HTTP 403）"},
        {"/status/403?EXPIRED%20on%20this%20device", "Account expired, please renew", "账号已到期，请续费"},
        {"/status/302", "Subscription request failed (HTTP 302)", "订阅请求失败（HTTP 302）"},  // no Location
        {"/status/429", "Too many refresh requests, please try again later", "刷新太频繁，请稍后再试"},
        {"/status/500", "Subscription request failed (HTTP 500)", "订阅请求失败（HTTP 500）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // locale::tr picks the text for the current locale, so the test passes in either language.
        EXPECT_EQ(message(fetch(c.path)), locale::tr(c.en, c.zh));
    }
    // Non-ASCII bodies are checked straight against the mapper, without passing through the
    // server.
    EXPECT_EQ(mapSubscriptionHTTPError(403, "账号过期").message(), locale::tr("Account expired, please renew", "账号已到期，请续费"));
    EXPECT_EQ(mapSubscriptionHTTPError(403, "设备绑定").message(),
              locale::tr("Device mismatch. Reset the account and subscribe again", "设备不匹配，请重置账号后重新订阅"));
}

// 8388608 bytes (8 × 1024 × 1024) is accepted in both framings, and one more byte fails with the
// subscription limit.
TEST_F(FetchTest, BodySizeLimit) {
    for (const char* kind : {"/size/", "/chunksize/"}) {
        SCOPED_TRACE(kind);
        auto exact = fetch(std::string(kind) + "8388608");
        ASSERT_TRUE(exact) << exact.error().message();
        EXPECT_EQ(exact->profile.size(), 8388608u);
        EXPECT_EQ(message(fetch(std::string(kind) + "8388609")), "subscription too large (>8388608 bytes)");
    }
    // Past the whole-message limit the read itself stops.
    EXPECT_EQ(message(fetch("/size/8500000")), "response too large");
}

// A short body, and a body without a length on a connection the server
// keeps open: neither is complete, so both end at the 10 s deadline.
TEST_F(FetchTest, SilentServerRunsIntoTheDeadline) {
    for (const char* path : {"/hang", "/hang-open"}) {
        SCOPED_TRACE(path);
        auto start = std::chrono::steady_clock::now();
        auto got = fetch(path);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(message(got), locale::tr("Subscription timed out. Try a mobile hotspot or another network.",
                                           "订阅超时。请换手机热点或其他网络后再试。"));
        // At least 9 s shows the fetch waited for the deadline and did not fail early.
        EXPECT_GE(took, 9s);
    }
}

TEST_F(FetchTest, VerifyHeader) {
    // A build with a fixed code ignores the environment, so the test cannot change it.
    if (!expectedVerifyCode().empty()) GTEST_SKIP() << "this build has a fixed verify code";
    setEnv("OVRIN_HTTP_VERIFY_CODE", " C0FFEE12 ");
    // The environment value is trimmed and lowercased.
    ASSERT_EQ(expectedVerifyCode(), "c0ffee12");
    // With a code expected, a missing header, a wrong code and a matching code in another case
    // give, in that order: missing, mismatch and ok. Clearing the variable turns the check off
    // again.
    EXPECT_EQ(message(fetch("/ok")),
              locale::tr("Subscription source verification missing", "订阅来源校验缺失"));
    EXPECT_EQ(message(fetch("/verify/deadbeef")),
              locale::tr("This subscription does not match the current app", "此订阅与当前应用不匹配"));
    EXPECT_EQ(message(fetch("/verify/C0FFEE12")), "ok");
    setEnv("OVRIN_HTTP_VERIFY_CODE", "");
    EXPECT_EQ(message(fetch("/ok")), "ok");
}

TEST_F(FetchTest, LinkErrors) {
    // An uppercase scheme is rejected like any other non-http scheme. Port 99999 is beyond the
    // 16-bit range. Each case is checked by substring, since the full message may carry more text.
    const std::pair<const char*, const char*> cases[] = {
        {"", "url is empty"},
        {"ftp://h/x", "url must start with http:// or https://"},
        {"HTTP://h/x", "url must start with http:// or https://"},
        {"http:///path", "url host is empty"},
        {"http://h:99999/", "invalid port"},
    };
    for (const auto& [link, want] : cases) {
        auto got = fetchSubscription(link, "abcd1234", resolver);
        ASSERT_FALSE(got) << link;
        EXPECT_NE(got.error().message().find(want), std::string::npos) << got.error().message();
    }
    // A device id of only spaces counts as empty.
    EXPECT_EQ(fetchSubscription(server.url("/ok"), "  ", resolver).error().message(), "device id is empty");
}

TEST_F(FetchTest, ResolvesNamesThroughTheResolver) {
    std::string link = server.url("/ok");
    link.replace(link.find("127.0.0.1"), 9, "sub.test");
    auto got = fetchSubscription(link, "abcd1234", resolver);
    ASSERT_TRUE(got) << got.error().message();
    // The resolver's cache now holds the answer. Host keeps the name from the link, not the
    // address it was dialled on.
    EXPECT_EQ(resolver->peekEntry("sub.test").ip, "127.0.0.1");
    EXPECT_EQ(net::headerGet(server.lastRequest().headers, "host"), "sub.test:" + std::to_string(server.port()));
}

// A transport failure refreshes the subscription host's address in the
// background (one more query reaches the DNS server); an HTTP status does not.
TEST_F(FetchTest, TransportFailureRecalibratesTheHost) {
    // Polls for up to 5 s and returns the last count, so a missing query fails the test instead of
    // hanging it.
    auto waitForQueries = [&](int atLeast) {
        auto until = std::chrono::steady_clock::now() + 5s;
        while (dnsServer.queries() < atLeast && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        return dnsServer.queries();
    };
    std::string statusLink = server.url("/status/500");
    statusLink.replace(statusLink.find("127.0.0.1"), 9, "status.test");
    ASSERT_FALSE(fetchSubscription(statusLink, "abcd1234", resolver));
    int afterStatus = dnsServer.queries();
    std::this_thread::sleep_for(300ms);
    // An HTTP status is not a transport failure, so no further query arrives in 300 ms.
    EXPECT_EQ(dnsServer.queries(), afterStatus);

    // Nothing listens on port 1.
    ASSERT_FALSE(fetchSubscription("http://refused.test:1/sub", "abcd1234", resolver));
    // The refused dial must start at least one more query, which may arrive after the fetch has
    // returned.
    int afterRefused = dnsServer.queries();
    EXPECT_GT(waitForQueries(afterRefused + 1), afterRefused);
}

// The fragment is dropped and the path's escapes kept. Host takes the host argument without the
// default port. Accept-Encoding and Connection are forced to identity and close whatever the
// caller passes. Caller header names are trimmed, and a header with a newline in its value or an
// empty name is dropped.
TEST(FetchRequest, BuildDirectGETRequest) {
    auto u = net::ParseURL("https://h/a%20b?x=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(buildDirectGETRequest(*u, "h", "443",
                                    {{" X-Device-Id ", "abc"},
                                     {"Connection", "keep-alive"},
                                     {"ACCEPT-ENCODING", "gzip"},
                                     {"X-Evil", "a\nb"},
                                     {"", "v"}}),
              "GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nAccept-Encoding: identity\r\nConnection: close\r\n"
              "X-Device-Id: abc\r\n\r\n");
    // On a non-default port, an IPv6 host is bracketed and followed by its port.
    auto v6 = net::ParseURL("http://[::1]:8080");
    EXPECT_EQ(buildDirectGETRequest(*v6, "::1", "8080", {}).substr(0, 34), "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n");
    // On a default port the brackets stay: "Host: ::1" would read as a port.
    for (const char* port : {"", "80", "443"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(buildDirectGETRequest(*v6, "2001:db8::1", port, {}).substr(0, 37),
                  "GET / HTTP/1.1\r\nHost: [2001:db8::1]\r\n");
    }
}

// A wrapped deadline error and a message with "i/o timeout" both map to the same timeout error.
// Any other error comes back as the same error.
TEST(FetchErrors, TimeoutMapping) {
    Error timeout = subscriptionFetchTimeoutError();
    EXPECT_EQ(mapSubscriptionFetchError(Errorf("read: %w", ErrDeadlineExceeded())).message(), timeout.message());
    EXPECT_EQ(mapSubscriptionFetchError(Error::New("dial tcp: i/o timeout")).message(), timeout.message());
    Error other = Error::New("connection refused");
    EXPECT_TRUE(mapSubscriptionFetchError(other).sameAs(other));
}

}  // namespace
}  // namespace ovrin::subscription
