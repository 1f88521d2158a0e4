#include <gtest/gtest.h>

#include <map>

#include "net/http_client.h"
#include "net/http_stub.h"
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

// Moved files are followed (absolute and relative locations, every redirect
// status) up to ten times; the eleventh redirect fails; a redirect without a
// location is the answer itself.
TEST(HTTPClient, FollowsRedirects) {
    testing::HTTPStub stub;
    stub.set("/file", {200, "payload", {}});
    stub.set("/moved", {301, "", {{"Location", stub.url("/file")}}});
    stub.set("/dir/rel", {307, "", {{"Location", "../file"}}});
    stub.set("/nowhere", {302, "no location", {}});
    for (int i = 0; i < 11; ++i) {
        int status = std::vector<int>{301, 302, 303, 307, 308}[i % 5];
        std::string next = i == 0 ? "/file" : "/hop" + std::to_string(i - 1);
        stub.set("/hop" + std::to_string(i), {status, "", {{"Location", next}}});
    }
    HTTPClient client;
    client.getenv = envOf({});
    struct Case {
        const char* path;
        int status;         // 0: an error
        const char* body;   // or the error
    } cases[] = {
        {"/moved", 200, "payload"},
        {"/dir/rel", 200, "payload"},
        {"/hop9", 200, "payload"},  // ten redirects
        {"/hop10", 0, "stopped after 10 redirects"},
        {"/nowhere", 302, "no location"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto resp = client.get(Context::Background(), stub.url(c.path));
        if (c.status == 0) {
            ASSERT_FALSE(resp);
            EXPECT_EQ(resp.error().message(), c.body);
            continue;
        }
        ASSERT_TRUE(resp) << resp.error().message();
        EXPECT_EQ(resp->status, c.status);
        EXPECT_EQ(resp->body, c.body);
    }
}

}  // namespace
}  // namespace ovrin::net
