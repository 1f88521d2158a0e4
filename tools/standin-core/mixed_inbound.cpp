/*
 * Serves the mixed inbound, giving each accepted connection its own detached thread whose first
 * byte picks the protocol: 0x05 means SOCKS5 and anything else HTTP. Both handlers read the
 * request under a 30 s deadline, ask the Dialer for a route and an upstream connection, and report
 * the outcome to the client. They then hand both connections to Relay, together with any bytes
 * already read past the request. BufferedReader keeps every byte read from the client, so the
 * handler can read the peeked first byte again. Successes are logged to stdout and failures to
 * stderr, each line flushed.
 */
#include "mixed_inbound.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "net/http_message.h"
#include "net/url.h"

namespace standin {

using ovrin::Context;
using ovrin::Fail;
using ovrin::Format;
using ovrin::Result;
using ovrin::net::TcpConn;
using namespace std::chrono_literals;

namespace {

// Upper bound on the buffered HTTP request head; beyond it the client gets 431.
constexpr size_t kMaxHead = 64 * 1024;
// Deadline for reading the request and dialing upstream; Relay runs under its own context with no
// deadline.
constexpr auto kHandshakeTimeout = 30s;

void logLine(const std::string& line) {
    std::fprintf(stdout, "INFO %s\n", line.c_str());
    std::fflush(stdout);
}

void logError(const std::string& line) {
    std::fprintf(stderr, "ERROR %s\n", line.c_str());
    std::fflush(stderr);
}

// A reader over bytes already received followed by the connection.
struct BufferedReader {
    // Borrowed, so the reader must not outlive the connection.
    TcpConn& conn;
    // Every byte read so far, including bytes already taken; pos indexes the first byte not yet
    // taken.
    std::string buf;
    size_t pos = 0;

    // Reads until at least n untaken bytes are buffered, then returns exactly n and advances pos;
    // surplus bytes stay in buf for the next take or for rest. Fails with the connection's error,
    // such as end of stream or the ctx deadline.
    Result<std::string> take(const Context& ctx, size_t n) {
        char tmp[4096];
        while (buf.size() - pos < n) {
            auto got = conn.read(ctx, tmp, sizeof tmp);
            if (!got) return Fail(got.error());
            buf.append(tmp, *got);
        }
        std::string out = buf.substr(pos, n);
        pos += n;
        return out;
    }
    // The bytes received beyond the handshake, which are forwarded upstream first.
    std::string rest() const { return buf.substr(pos); }
};

Result<uint16_t> parsePort(std::string_view text) {
    auto port = ovrin::ParsePort(text);
    if (!port) return Fail("bad port");
    return *port;
}

// "host:port" or "[v6]:port".
Result<std::pair<std::string, uint16_t>> splitAuthority(std::string_view authority, uint16_t defaultPort) {
    std::string host;
    std::string_view portText;
    // A bracketed host ends at the first ']': "[::1]:8080" gives "::1" and 8080, "[::1]" gives
    // defaultPort, and anything other than ':' after ']' fails.
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return Fail("bad host");
        host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return Fail("bad host");
            portText = authority.substr(close + 2);
        }
    } else {
        // Without a colon, substr with npos keeps the whole text as host, so "example.com" gets
        // defaultPort.
        size_t colon = authority.rfind(':');
        host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (host.empty()) return Fail("empty host");
    // A trailing colon with nothing after it, as in "host:", also falls back to defaultPort.
    if (portText.empty()) return std::pair{host, defaultPort};
    auto port = parsePort(portText);
    if (!port) return Fail(port.error());
    return std::pair{host, *port};
}

// SOCKS5 server side: greeting, method choice, one request, then a reply. A read failure ends the
// connection without a reply, while protocol refusals send a reply first.
void serveSocks(TcpConn& client, BufferedReader& in, const Dialer& dialer, const std::string& inboundTag) {
    auto [ctx, cancel] = Context::Background().withTimeout(kHandshakeTimeout);
    auto head = in.take(ctx, 2);
    if (!head) return;
    // The second greeting byte is the number of offered methods, so this reads that many method
    // bytes.
    auto methods = in.take(ctx, static_cast<unsigned char>((*head)[1]));
    if (!methods) return;
    // Only the no-authentication method 0 is supported; a client that does not offer it gets
    // method 0xFF (no acceptable method) and is closed.
    if (methods->find('\0') == std::string::npos) {
        (void)client.writeAll(ctx, std::string("\x05\xFF", 2));
        return;
    }
    if (!client.writeAll(ctx, std::string("\x05\x00", 2))) return;
    auto req = in.take(ctx, 4);
    if (!req || (*req)[0] != 5) return;
    // Every reply carries a zeroed IPv4 bind address and port, so the bound address is never
    // reported.
    auto reply = [&](char code) { (void)client.writeAll(ctx, std::string("\x05", 1) + code + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8)); };
    // Command 1 is CONNECT; other commands get reply 7, command not supported.
    if ((*req)[1] != 1) return reply('\x07');  // only CONNECT
    std::string host;
    // The fourth request byte is the address type: 1 for IPv4, 3 for a length-prefixed name, 4 for
    // IPv6; any other value gets reply 8.
    switch ((*req)[3]) {
        case 1: {
            auto a = in.take(ctx, 4);
            if (!a) return;
            host = Format("%d.%d.%d.%d", static_cast<unsigned char>((*a)[0]), static_cast<unsigned char>((*a)[1]),
                          static_cast<unsigned char>((*a)[2]), static_cast<unsigned char>((*a)[3]));
            break;
        }
        case 3: {
            auto len = in.take(ctx, 1);
            if (!len) return;
            auto name = in.take(ctx, static_cast<unsigned char>((*len)[0]));
            if (!name) return;
            host = *name;
            break;
        }
        case 4: {
            auto a = in.take(ctx, 16);
            if (!a) return;
            // Writes eight colon-separated groups of four lower-case hex digits without zero
            // compression, so ::1 becomes 0000:0000:0000:0000:0000:0000:0000:0001.
            for (int i = 0; i < 16; i += 2) {
                host += Format("%s%s", i ? ":" : "",
                               ovrin::HexLower(reinterpret_cast<const unsigned char*>(a->data() + i), 2));
            }
            break;
        }
        default: return reply('\x08');
    }
    auto portBytes = in.take(ctx, 2);
    if (!portBytes) return;
    // The port is big-endian: bytes 0x1F 0x90 give 8080.
    uint16_t port = static_cast<uint16_t>((static_cast<unsigned char>((*portBytes)[0]) << 8) | static_cast<unsigned char>((*portBytes)[1]));
    // Routing sees the host as sent, so an IPv6 target is matched against domain suffixes in the
    // expanded form built above.
    std::string outbound = dialer.route(host);
    auto upstream = dialer.dial(ctx, outbound, host, port);
    if (!upstream) {
        logError(Format("inbound/mixed[%s]: socks connect %s:%d via %s: %v", inboundTag, host, port, outbound, upstream.error()));
        // Every dial failure is reported as reply 5, connection refused, whatever the cause.
        return reply('\x05');
    }
    logLine(Format("inbound/mixed[%s]: socks connection to %s:%d via %s", inboundTag, host, port, outbound));
    reply('\x00');
    // Bytes the client sent after the request are forwarded ahead of the relay.
    Relay(client, *upstream, in.rest());
}

// Error response with its own 5 s deadline, independent of the handshake deadline; the write
// result is ignored.
void httpError(TcpConn& client, int status, std::string_view reason) {
    auto [ctx, cancel] = Context::Background().withTimeout(5s);
    (void)client.writeAll(ctx, ovrin::net::formatHTTPResponse(status, reason, {{"Connection", "close"}}, ""));
}

// HTTP proxy side: buffers the request head and parses the request line, then either tunnels a
// CONNECT or rewrites one absolute-URI request to origin form.
void serveHTTP(TcpConn& client, BufferedReader& in, const Dialer& dialer, const std::string& inboundTag) {
    auto [ctx, cancel] = Context::Background().withTimeout(kHandshakeTimeout);
    // Starts from the byte already peeked into in.buf and reads further bytes straight from the
    // socket, so the BufferedReader is not used after this.
    std::string all = in.buf;
    char tmp[4096];
    while (all.find("\r\n\r\n") == std::string::npos) {
        // The size check runs before each read, so the head can exceed kMaxHead by up to one
        // 4096-byte read before it is refused.
        if (all.size() > kMaxHead) return httpError(client, 431, "Request Header Fields Too Large");
        auto got = client.read(ctx, tmp, sizeof tmp);
        // A closed or timed-out connection ends without a response.
        if (!got) return;
        all.append(tmp, *got);
    }
    size_t headEnd = all.find("\r\n\r\n") + 4;
    std::string head = all.substr(0, headEnd);
    std::string rest = all.substr(headEnd);
    std::string requestLine = head.substr(0, head.find("\r\n"));
    auto parts = ovrin::Split(requestLine, ' ');
    // Requires exactly three space-separated parts and an HTTP/1.x version, as in "CONNECT
    // host:443 HTTP/1.1".
    if (parts.size() != 3 || !parts[2].starts_with("HTTP/1.")) return httpError(client, 400, "Bad Request");
    const std::string& method = parts[0];

    std::string host;
    uint16_t port = 0;
    std::string forwardHead;
    if (method == "CONNECT") {
        auto hp = splitAuthority(parts[1], 0);
        // The default port of 0 makes a CONNECT target without a port, such as "example.com", a
        // 400.
        if (!hp || hp->second == 0) return httpError(client, 400, "Bad Request");
        host = hp->first;
        port = hp->second;
    } else {
        auto url = ovrin::net::ParseURL(parts[1]);
        // Only absolute http URIs are proxied; an origin-form request such as "GET / HTTP/1.1" is
        // refused.
        if (!url || url->scheme != "http" || url->host.empty()) return httpError(client, 400, "Bad Request");
        auto hp = splitAuthority(url->host, 80);
        if (!hp) return httpError(client, 400, "Bad Request");
        host = hp->first;
        port = hp->second;
        // Origin form, without hop-by-hop proxy headers, one request per connection.
        forwardHead = Format("%s %s %s\r\n", method, url->requestURI(), parts[2]);
        // Header lines are split on LF and trimmed, which also strips the CR; the blank line
        // ending the head is skipped by the empty check.
        for (const std::string& line : ovrin::Split(head.substr(requestLine.size() + 2), '\n')) {
            std::string_view l = ovrin::TrimSpace(line);
            if (l.empty()) continue;
            // Drops Proxy-* headers and the client's Connection header, then forces Connection:
            // close so the origin ends the exchange after one request and the relay can finish.
            if (ovrin::StartsWithFoldASCII(l, "proxy-") || ovrin::StartsWithFoldASCII(l, "connection:")) continue;
            forwardHead += std::string(l) + "\r\n";
        }
        forwardHead += "Connection: close\r\n\r\n";
    }
    std::string outbound = dialer.route(host);
    auto upstream = dialer.dial(ctx, outbound, host, port);
    if (!upstream) {
        logError(Format("inbound/mixed[%s]: http %s %s:%d via %s: %v", inboundTag, method, host, port, outbound, upstream.error()));
        return httpError(client, 502, "Bad Gateway");
    }
    logLine(Format("inbound/mixed[%s]: http %s connection to %s:%d via %s", inboundTag, method, host, port, outbound));
    if (method == "CONNECT") {
        if (!client.writeAll(ctx, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
        Relay(client, *upstream, rest);
    } else {
        // The rewritten head goes first, followed by any body bytes already received.
        Relay(client, *upstream, forwardHead + rest);
    }
}

// Runs on its own thread and owns client for its lifetime; the one-byte peek shares the handshake
// deadline.
void serveConnection(TcpConn client, const Dialer& dialer, const std::string& inboundTag) {
    auto [ctx, cancel] = Context::Background().withTimeout(kHandshakeTimeout);
    BufferedReader in{client, ""};
    auto first = in.take(ctx, 1);
    if (!first) return;
    // Rewinding works because take keeps every byte in buf, so each handler reads the peeked byte
    // first.
    in.pos = 0;  // keep the byte for the protocol reader
    if ((*first)[0] == '\x05') {
        serveSocks(client, in, dialer, inboundTag);
    } else {
        serveHTTP(client, in, dialer, inboundTag);
    }
}

}  // namespace

// The reverse direction runs on a second thread that is joined before return, so the references
// the lambdas capture stay valid. The context has no deadline, so an idle tunnel stays open.
void Relay(TcpConn& client, TcpConn& upstream, std::string_view pending) {
    auto [ctx, cancel] = Context::Background().withCancel();
    if (!pending.empty() && !upstream.writeAll(ctx, pending)) return;
    // Each direction ends its peer's writing side at end of stream; an
    // error in either direction ends both.
    auto pump = [&ctx, &cancel](TcpConn& from, TcpConn& to) {
        char buf[16384];
        for (;;) {
            auto got = from.read(ctx, buf, sizeof buf);
            if (!got) {
                // A clean end of stream half-closes the peer, while the other direction may keep
                // flowing. Any other read error, or a failed write, cancels the ctx that both
                // directions read and write with.
                if (got.error().is(ovrin::net::ErrEOF())) {
                    to.shutdownWrite();
                } else {
                    cancel();
                }
                return;
            }
            if (!to.writeAll(ctx, std::string_view(buf, *got))) {
                cancel();
                return;
            }
        }
    };
    std::thread back([&] { pump(upstream, client); });
    pump(client, upstream);
    back.join();
}

// Never returns; an accept error is logged and retried after 100 ms, so a repeating error does not
// spin the loop.
void ServeMixedInbound(ovrin::net::TcpListener& listener, const Dialer& dialer, const std::string& tag) {
    for (;;) {
        auto conn = listener.accept(Context::Background());
        if (!conn) {
            logError(Format("inbound/mixed[%s]: accept: %v", tag, conn.error()));
            std::this_thread::sleep_for(100ms);
            continue;
        }
        // Each connection is moved into a detached thread. dialer is passed by reference and must
        // outlive every thread, while tag is copied into each thread.
        std::thread(serveConnection, std::move(*conn), std::cref(dialer), tag).detach();
    }
}

}  // namespace standin
