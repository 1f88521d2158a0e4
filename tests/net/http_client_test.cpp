#include <gtest/gtest.h>

#include <map>

#include "net/http_client.h"
#include "net/loopback_server.h"

namespace ovrin::net {
namespace {

GetEnvFn envOf(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
    };
}

TEST(HTTPClientProxy, ChoiceFromEnvironment) {
    struct Case {
        const char* target;
        std::map<std::string, std::string> env;
        const char* proxy;  // "" = direct
    } cases[] = {
        {"https://h.example/x", {}, ""},
        {"https://h.example/x", {{"HTTPS_PROXY", "http://p:3128"}, {"https_proxy", "http://q:1"}}, "p:3128"},
        {"https://h.example/x", {{"https_proxy", "q:8080"}}, "q:8080"},
        {"https://h.example/x", {{"HTTP_PROXY", "http://p:3128"}}, ""},
        {"http://h.example/x", {{"HTTP_PROXY", "http://u:pw@p:3128"}}, "p:3128"},
        {"https://h.example/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example"}}, ""},
        {"https://h.example/x", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".example"}}, ""},
        {"https://h.example/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.example, *"}}, ""},
        {"https://h.example/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "h.example:8443"}}, "p:1"},
        {"https://h.example:8443/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "h.example:8443"}}, ""},
        {"https://xh.example/x", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "h.example"}}, "p:1"},
        {"https://localhost/x", {{"HTTPS_PROXY", "http://p:1"}}, ""},
        {"http://127.0.0.1:9/x", {{"HTTP_PROXY", "http://p:1"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto target = ParseURL(c.target);
        ASSERT_TRUE(target);
        auto proxy = ProxyForURL(*target, envOf(c.env));
        ASSERT_TRUE(proxy) << proxy.error().message();
        EXPECT_EQ(*proxy ? (*proxy)->host : "", c.proxy);
    }
    auto socks = ProxyForURL(*ParseURL("https://h/"), envOf({{"HTTPS_PROXY", "socks5://p:1080"}}));
    ASSERT_FALSE(socks);
    EXPECT_NE(socks.error().message().find("unsupported proxy scheme"), std::string::npos);
}

// A plain request through an http proxy names the whole URL and carries the
// proxy's credentials.
TEST(HTTPClientProxy, PlainRequestThroughProxy) {
    HttpRequest seen;
    std::mutex mu;
    testing::LoopbackServer proxy([&](TcpConn& conn, const Context& ctx) {
        auto req = readHTTPRequest(conn, ctx, 1 << 16);
        if (!req) return;
        {
            std::lock_guard lock(mu);
            seen = *req;
        }
        (void)conn.writeAll(ctx, formatHTTPResponse(200, "OK", {}, "via proxy"));
    });
    HTTPClient client;
    client.getenv = envOf({{"HTTP_PROXY", "http://user:secret@127.0.0.1:" + std::to_string(proxy.port())}});
    client.resolve = [](const Context&, std::string_view host) -> Result<std::string> {
        if (host == "127.0.0.1") return std::string(host);
        return Fail("the client must not resolve the target itself");
    };
    auto resp = client.get(Context::Background(), "http://rules.example:8080/a/b.srs?x=1#frag");
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->body, "via proxy");
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.target, "http://rules.example:8080/a/b.srs?x=1");
    EXPECT_EQ(headerGet(seen.headers, "host"), "rules.example:8080");
    EXPECT_EQ(headerGet(seen.headers, "proxy-authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST(HTTPClient, TimeoutCoversTheBody) {
    testing::LoopbackServer server([](TcpConn& conn, const Context& ctx) {
        (void)readHTTPRequest(conn, ctx, 1 << 16);
        (void)conn.writeAll(ctx, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part");
        ctx.waitDone(std::chrono::seconds(60));
    });
    HTTPClient client;
    client.getenv = envOf({});
    client.timeout = std::chrono::milliseconds(300);
    auto resp = client.get(Context::Background(), server.url("/slow"));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(IsTimeout(resp.error())) << resp.error().message();
}

}  // namespace
}  // namespace ovrin::net
