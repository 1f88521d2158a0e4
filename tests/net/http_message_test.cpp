#include <gtest/gtest.h>

#include "net/http_exchange.h"
#include "net/http_message.h"
#include "net/loopback_server.h"

namespace ovrin::net {
namespace {

TEST(HTTPHeaders, BlockParsing) {
    HeaderMap h = parseHTTPHeaderBlock(
        "HTTP/1.1 200 OK\r\n"
        "Content-Type:  text/plain \r\n"
        ":no-name\r\n"
        "  : blank name\r\n"
        "no colon line\r\n"
        "X-Dup: first\r\n"
        "x-dup: second\r\n"
        "Location: http://h/a:b");
    EXPECT_EQ(h.size(), 3u);
    EXPECT_EQ(headerGet(h, "content-type"), "text/plain");
    EXPECT_EQ(headerGet(h, " X-DUP "), "second");
    EXPECT_EQ(headerGet(h, "location"), "http://h/a:b");
    EXPECT_EQ(headerGet(h, "missing"), "");
}

struct LengthCase {
    const char* name;
    std::string msg;
    size_t want;
};

TEST(HTTPFraming, CompleteMessageLength) {
    constexpr size_t kWhole = SIZE_MAX;
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const LengthCase cases[] = {
        {"no blank line yet", head + "Content-Length: 2\r\n", 0},
        {"length complete", head + "Content-Length: 2\r\n\r\nabEXTRA", head.size() + 21 + 2},
        {"length short", head + "Content-Length: 5\r\n\r\nab", 0},
        {"length negative", head + "Content-Length: -1\r\n\r\nab", 0},
        // Lengths that wrap a 32-bit size_t once the head is added.
        {"length near 4 GiB", head + "Content-Length: 4294967290\r\n\r\nab", 0},
        {"length above 4 GiB", head + "Content-Length: 4294967298\r\n\r\nab", 0},
        {"length near 2^63", head + "Content-Length: 9223372036854775807\r\n\r\nab", 0},
        {"length unreadable", head + "Content-Length: x\r\n\r\nab", 0},
        {"close delimited", head + "\r\nbody", 0},
        {"chunked complete", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", kWhole},
        {"chunked trailers not awaited", head + "Transfer-Encoding: Chunked\r\n\r\n0;ext\r\nTrailer: x",
         head.size() + 30 + 7},
        {"chunked missing CRLF after data", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXX0\r\n", 0},
        {"chunked partial", head + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc", 0},
        {"chunked bad size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 0},
        {"chunked over 32 bits", head + "Transfer-Encoding: chunked\r\n\r\n100000000\r\n", 0},
        {"chunk wins over length", head + "Content-Length: 1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n",
         kWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(completeHTTPMessageLength(c.msg), c.want == kWhole ? c.msg.size() : c.want);
    }
    EXPECT_EQ(completeHTTPMessageLength("GET / HTTP/1.1\r\nHost: h\r\n\r\n", MessageKind::Request), 27u);
}

TEST(HTTPFraming, ChunkedBodyDecoding) {
    struct Case {
        const char* name;
        std::string in;
        size_t limit;
        const char* want;   // nullptr: an error
        const char* error;  // substring
    } cases[] = {
        {"two chunks", "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n", 100, "abcde", nullptr},
        {"separator not tested", "3\r\nabcXX0\r\n", 100, "abc", nullptr},
        {"no final chunk", "3\r\nabc\r\n", 100, nullptr, "invalid http response"},
        {"runs past end", "9\r\nabc", 100, nullptr, "invalid http response"},
        {"bad size line", "g\r\nabc\r\n0\r\n", 100, nullptr, "invalid http response"},
        {"exactly at limit", "4\r\nabcd\r\n0\r\n", 4, "abcd", nullptr},
        {"one over limit", "4\r\nabcd\r\n1\r\ne\r\n0\r\n", 4, nullptr, "body too large (>4 bytes)"},
        {"huge size claims", "ffffffff\r\nab\r\n", 100, nullptr, "body too large"},
        {"empty", "", 100, nullptr, "invalid http response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decodeChunkedBody(c.in, c.limit);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
        }
    }
    auto over = decodeChunkedBody("5\r\nabcde\r\n0\r\n", 4);
    ASSERT_FALSE(over);
    ASSERT_NE(over.error().as<BodyTooLarge>(), nullptr);
    EXPECT_EQ(over.error().as<BodyTooLarge>()->limit, 4u);
}

TEST(HTTPResponse, Parsing) {
    struct Case {
        const char* name;
        std::string msg;
        int status;  // 0: an error
        const char* body;
        const char* error;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 200, "abc", nullptr},
        {"close delimited", "HTTP/1.0 404 Not Found\r\n\r\nall of it", 404, "all of it", nullptr},
        {"no reason", "HTTP/1.1 302\r\nLocation: /x\r\n\r\n", 302, "", nullptr},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", 0, nullptr, "invalid http response"},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc", 0, nullptr, "invalid http response"},
        {"over limit", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nabcdefghijk", 0, nullptr, "body too large (>10"},
        {"close over limit", "HTTP/1.1 200 OK\r\n\r\nabcdefghijk", 0, nullptr, "body too large (>10"},
        {"no status", "HTTP/1.1\r\n\r\n", 0, nullptr, "invalid http response"},
        {"bad status", "HTTP/1.1 abc OK\r\n\r\n", 0, nullptr, "invalid http response"},
        {"no blank line", "HTTP/1.1 200 OK\r\n", 0, nullptr, "invalid http response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parseDirectHTTPResponse(c.msg, 10);
        if (c.status) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->status, c.status);
            EXPECT_EQ(got->body, c.body);
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
        }
    }
}

TEST(HTTPRequest, ParsingAndBuilding) {
    std::string built = buildHTTPRequest("PUT", "/proxies/a%20b?x=1", "127.0.0.1:9090",
                                         {{"Authorization", "Bearer s"},
                                          {"Host", "evil"},
                                          {"X-Bad", "a\r\nInjected: 1"},
                                          {" ", "blank"}},
                                         "{\"name\":\"n\"}");
    EXPECT_EQ(built,
              "PUT /proxies/a%20b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9090\r\nAuthorization: Bearer s\r\n"
              "Connection: close\r\nContent-Length: 12\r\n\r\n{\"name\":\"n\"}");
    auto req = parseHTTPRequest(built, 100);
    ASSERT_TRUE(req) << req.error().message();
    EXPECT_EQ(req->method, "PUT");
    EXPECT_EQ(req->target, "/proxies/a%20b?x=1");
    EXPECT_EQ(headerGet(req->headers, "authorization"), "Bearer s");
    EXPECT_EQ(req->body, "{\"name\":\"n\"}");
    EXPECT_FALSE(parseHTTPRequest("GARBAGE\r\n\r\n", 100));

    EXPECT_EQ(hostHeaderValue("h", "80", "http"), "h");
    EXPECT_EQ(hostHeaderValue("h", "443", "https"), "h");
    EXPECT_EQ(hostHeaderValue("::1", "8080", "http"), "[::1]:8080");
}

// The exchange over a real loopback connection, served by the same layer.
TEST(HTTPExchange, LoopbackRoundTrip) {
    testing::LoopbackServer server([](TcpConn& conn, const Context& ctx) {
        auto req = readHTTPRequest(conn, ctx, 1 << 20);
        if (!req) return;
        std::string body = req->method + " " + req->target + " " + req->body;
        (void)conn.writeAll(ctx, formatHTTPResponse(200, "OK", {{"X-Echo", "1"}}, body));
    });
    auto [ctx, cancel] = Context::Background().withTimeout(std::chrono::seconds(20));
    auto resp = PlainHTTPExchange(ctx, {.method = "POST", .url = server.url("/a?b=c"), .body = "payload"});
    cancel();
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(headerGet(resp->headers, "x-echo"), "1");
    EXPECT_EQ(resp->body, "POST /a?b=c payload");
}

TEST(HTTPExchange, RefusesHostNamesWithoutResolver) {
    auto resp = PlainHTTPExchange(Context::Background(), {.url = "http://example.invalid/"});
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().message().find("no resolver"), std::string::npos);
}

// A server that sends the head and then stays silent: the read ends at the
// context's deadline with an error that says so.
TEST(HTTPExchange, DeadlineWhileReading) {
    testing::LoopbackServer server([](TcpConn& conn, const Context& ctx) {
        (void)readHTTPRequest(conn, ctx, 1 << 20);
        (void)conn.writeAll(ctx, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        ctx.waitDone(std::chrono::seconds(30));
    });
    auto [ctx, cancel] = Context::Background().withTimeout(std::chrono::milliseconds(300));
    auto resp = PlainHTTPExchange(ctx, {.url = server.url()});
    cancel();
    ASSERT_FALSE(resp);
    EXPECT_TRUE(IsTimeout(resp.error())) << resp.error().message();
}

TEST(Socket, ConnectRefusedAndEOF) {
    uint16_t freePort;
    {
        auto ln = ListenTCP("127.0.0.1", 0);
        ASSERT_TRUE(ln);
        freePort = ln->port();
    }
    auto refused = DialTCP(Context::Background(), "127.0.0.1", freePort, std::chrono::seconds(5));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("dial tcp 127.0.0.1:"), std::string::npos);

    testing::LoopbackServer server([](TcpConn& conn, const Context& ctx) { (void)conn.writeAll(ctx, "hi"); });
    auto conn = DialTCP(Context::Background(), "127.0.0.1", server.port(), std::chrono::seconds(5));
    ASSERT_TRUE(conn) << conn.error().message();
    std::string got;
    char buf[16];
    for (;;) {
        auto n = conn->read(Context::Background(), buf, sizeof buf);
        if (!n) {
            EXPECT_TRUE(n.error().is(ErrEOF()));
            break;
        }
        got.append(buf, *n);
    }
    EXPECT_EQ(got, "hi");
    EXPECT_FALSE(DialTCP(Context::Background(), "localhost", 80, std::chrono::seconds(1)));
}

TEST(Socket, UDPRoundTripAndIPLiterals) {
    auto a = OpenUDP("127.0.0.1", 0);
    auto b = OpenUDP("127.0.0.1", 0);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->sendTo("127.0.0.1", b->port(), "ping"));
    char buf[64];
    auto [ctx, cancel] = Context::Background().withTimeout(std::chrono::seconds(10));
    auto d = b->recvFrom(ctx, buf, sizeof buf);
    cancel();
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(std::string(buf, d->size), "ping");
    EXPECT_EQ(d->fromIP, "127.0.0.1");
    EXPECT_EQ(d->fromPort, a->port());

    EXPECT_TRUE(IsIPv4Literal("1.2.3.4"));
    EXPECT_FALSE(IsIPv4Literal("01.2.3.4"));
    EXPECT_FALSE(IsIPv4Literal("1.2.3.256"));
    EXPECT_FALSE(IsIPv4Literal("1.2.3"));
    EXPECT_FALSE(IsIPv4Literal("1.2.3.4."));
    EXPECT_EQ(CanonicalIP("0:0::1"), "::1");
    EXPECT_EQ(CanonicalIP("::ffff:1.2.3.4"), "1.2.3.4");
    EXPECT_EQ(CanonicalIP("::FFFF:0102:0304"), "1.2.3.4");
    EXPECT_EQ(CanonicalIP("host"), "");
}

}  // namespace
}  // namespace ovrin::net
