/*
 * Exercises the TLS client against the HTTPS servers of the ctest fixture: certificate and name
 * checks, bodies ended by close_notify, client-certificate requests, handshake deadlines and a
 * CONNECT tunnel. The fixture's CA is added as a trusted root once per suite, and SetUp asserts
 * both steps worked, so a run outside ctest fails every test instead of passing vacuously. The get
 * helper dials, wraps the TCP connection in TLS under the given server name and makes one request,
 * all under a single 20-second context.
 */
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/http_exchange.h"
#include "net/loopback_server.h"
#include "net/tls.h"
#include "net/tls_fixture.h"

namespace ovrin::net {
namespace {

class TLSTest : public ::testing::Test {
protected:
    // Runs once before any test; trusted_ stays false if the fixture is absent or adding the root
    // fails.
    static void SetUpTestSuite() {
        fixture_ = testing::LoadTLSFixture();
        if (fixture_.ok) trusted_ = AddDevTrustedRootPEM(fixture_.caPEM).has_value();
    }
    void SetUp() override {
        ASSERT_TRUE(fixture_.ok) << "the HTTPS fixture is missing; run through ctest";
        ASSERT_TRUE(trusted_);
    }

    // GET `path` over TLS with `serverName`, returning the response or the error.
    static Result<HttpResponse> get(uint16_t port, std::string_view serverName, std::string_view path) {
        // One deadline covers dial, handshake and exchange.
        auto [ctx, cancel] = Context::Background().withTimeout(std::chrono::seconds(20));
        auto conn = DialTCP(ctx, "127.0.0.1", port, std::chrono::seconds(5));
        if (!conn) return Fail(conn.error());
        auto tls = TLSClient(ctx, std::make_unique<TcpConn>(std::move(*conn)), serverName);
        if (!tls) return Fail(tls.error());
        std::string req = buildHTTPRequest("GET", path, serverName, {}, "");
        auto resp = httpRoundTrip(**tls, ctx, req, kDefaultMaxMessage, kDefaultMaxBody);
        cancel();
        return resp;
    }

    static testing::TLSFixture fixture_;
    static bool trusted_;
};
// Static data members need a definition outside the class.
testing::TLSFixture TLSTest::fixture_;
bool TLSTest::trusted_ = false;

TEST_F(TLSTest, FetchesFromServerSignedByTrustedCA) {
    // Both names must be in the trusted server's certificate.
    for (const char* name : {"localhost", "sub.test"}) {
        SCOPED_TRACE(name);
        auto resp = get(fixture_.trustedPort, name, "/hello");
        ASSERT_TRUE(resp) << resp.error().message();
        EXPECT_EQ(resp->status, 200);
        EXPECT_EQ(resp->body, "hello over tls");
    }
}

// A body without a length ends at the peer's close_notify, whole.
TEST_F(TLSTest, BodyUntilCloseEndsAtCloseNotify) {
    auto resp = get(fixture_.trustedPort, "localhost", "/until-close");
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "first part, second part");
}

TEST_F(TLSTest, RefusesNameNotInCertificate) {
    // The CA is trusted, but other.test is not a name the certificate carries, so verification
    // fails anyway.
    auto resp = get(fixture_.trustedPort, "other.test", "/hello");
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().message().find("failed to verify certificate"), std::string::npos) << resp.error().message();
}

TEST_F(TLSTest, RefusesUntrustedIssuer) {
    auto resp = get(fixture_.untrustedPort, "localhost", "/hello");
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().message().find("failed to verify certificate"), std::string::npos) << resp.error().message();
}

// A server that asks for a client certificate gets none. Asked optionally,
// the exchange goes on; a server that insists ends it with an error, at once
// rather than at the deadline (SChannel once spun on the request).
TEST_F(TLSTest, ClientCertificateRequests) {
    auto optional = get(fixture_.optionalClientCertPort, "localhost", "/hello");
    ASSERT_TRUE(optional) << optional.error().message();
    EXPECT_EQ(optional->body, "hello over tls");

    auto start = std::chrono::steady_clock::now();
    auto required = get(fixture_.requiredClientCertPort, "localhost", "/hello");
    EXPECT_FALSE(required);
    // Fifteen seconds stays under get's 20-second timeout, so a hang that only the deadline ends
    // fails this check.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(TLSTest, HandshakeEndsAtDeadline) {
    // A listener that accepts and never answers the client hello.
    auto ln = ListenTCP("127.0.0.1", 0);
    ASSERT_TRUE(ln);
    // Nothing is ever accepted from ln; the system's backlog completes the connect, and no byte
    // comes back, so the 300 ms budget must end the handshake.
    auto [ctx, cancel] = Context::Background().withTimeout(std::chrono::milliseconds(300));
    auto conn = DialTCP(ctx, "127.0.0.1", ln->port(), std::chrono::seconds(5));
    ASSERT_TRUE(conn);
    auto tls = TLSClient(ctx, std::make_unique<TcpConn>(std::move(*conn)), "localhost");
    cancel();
    // The failure must be a timeout, not some other error.
    ASSERT_FALSE(tls);
    EXPECT_TRUE(IsTimeout(tls.error())) << tls.error().message();
}

// An https download through an http proxy: CONNECT, then TLS with the
// target's name inside the tunnel. The proxy relays bytes both ways.
TEST_F(TLSTest, DownloadThroughConnectTunnel) {
    std::string connectLine;
    std::mutex mu;
    // Each proxy connection runs on a LoopbackServer worker; connectLine is written there and read
    // by the test, hence mu.
    testing::LoopbackServer proxy([&](TcpConn& client, const Context& ctx) {
        auto req = readHTTPRequest(client, ctx, 1 << 16);
        if (!req) return;
        {
            std::lock_guard lock(mu);
            connectLine = req->method + " " + req->target;
        }
        std::string port = req->target.substr(req->target.rfind(':') + 1);
        auto upstream = DialTCP(ctx, "127.0.0.1", static_cast<uint16_t>(std::stoi(port)), std::chrono::seconds(5));
        if (!upstream) return;
        (void)client.writeAll(ctx, "HTTP/1.1 200 Connection established\r\n\r\n");
        // This thread relays upstream to client while the handler relays the other way; each
        // side's shutdownWrite passes the end of its stream on.
        std::thread back([&] {
            char buf[4096];
            while (auto n = upstream->read(ctx, buf, sizeof buf)) {
                if (!client.writeAll(ctx, std::string_view(buf, *n))) break;
            }
            client.shutdownWrite();
        });
        char buf[4096];
        while (auto n = client.read(ctx, buf, sizeof buf)) {
            if (!upstream->writeAll(ctx, std::string_view(buf, *n))) break;
        }
        upstream->shutdownWrite();
        // Joined before the handler returns, since back captures upstream and client by reference.
        back.join();
    });
    HTTPClient client;
    // Replacing getenv and resolve lets the test set the proxy and catch any lookup of the target.
    client.getenv = [&](std::string_view name) {
        return name == "HTTPS_PROXY" ? "http://127.0.0.1:" + std::to_string(proxy.port()) : std::string();
    };
    // Only the proxy's address may be resolved; a lookup of sub.test would mean the client skipped
    // the tunnel.
    client.resolve = [](const Context&, std::string_view host) -> Result<std::string> {
        if (host == "127.0.0.1") return std::string(host);
        return Fail("the client must not resolve the target itself");
    };
    auto resp = client.get(Context::Background(), "https://sub.test:" + std::to_string(fixture_.trustedPort) + "/hello");
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->body, "hello over tls");
    std::lock_guard lock(mu);
    // The CONNECT target carries the URL's host name and port, not an address.
    EXPECT_EQ(connectLine, "CONNECT sub.test:" + std::to_string(fixture_.trustedPort));
}

}  // namespace
}  // namespace ovrin::net
