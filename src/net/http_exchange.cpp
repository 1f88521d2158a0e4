/*
 * Builds HTTP/1.1 request text and runs one-shot exchanges. PlainHTTPExchange parses an http URL,
 * resolves its host through the given resolver and dials TCP under a bounded time. It then writes
 * the text from buildHTTPRequest and reads the reply through httpRoundTrip. buildHTTPRequest,
 * hostHeaderValue and httpRoundTrip also serve callers that already hold a proxied or TLS stream.
 */
#include "net/http_exchange.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"

namespace ovrin::net {

namespace {

bool methodSendsBody(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

std::string hostHeaderValue(std::string_view hostname, std::string_view port, std::string_view scheme) {
    std::string host(hostname);
    // Any colon marks an IPv6 literal, which is bracketed: "::1" with port "8080" gives
    // "[::1]:8080".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    // "example.com" with port "443" gives "example.com" under "https" and "example.com:443" under
    // "http".
    bool defaultPort = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    if (!defaultPort) host += ":" + std::string(port);
    return host;
}

std::string buildHTTPRequest(std::string_view method, std::string_view target, std::string_view hostHeader,
                             const HeaderList& headers, std::string_view body) {
    std::string out = Format("%s %s HTTP/1.1\r\nHost: %s\r\n", method, target, hostHeader);
    for (const auto& [name, value] : headers) {
        std::string n = Trimmed(name);
        std::string lower = ToLowerASCII(n);
        // Names are trimmed and lower-cased before the check, so the caller cannot override Host,
        // Connection or Content-Length, which this function writes itself.
        if (n.empty() || lower == "host" || lower == "connection" || lower == "content-length") continue;
        // A header whose name or value contains CR or LF is dropped whole.
        if (HasLineBreak(name) || HasLineBreak(value)) continue;
        out += n + ": " + value + "\r\n";
    }
    out += "Connection: close\r\n";
    // A POST with an empty body still sends "Content-Length: 0"; a GET with no body sends none.
    if (!body.empty() || methodSendsBody(method)) out += Format("Content-Length: %d\r\n", body.size());
    out += "\r\n";
    out.append(body);
    return out;
}

Result<HttpResponse> httpRoundTrip(Stream& conn, const Context& ctx, std::string_view request,
                                   size_t maxMessage, size_t maxBody) {
    if (auto w = conn.writeAll(ctx, request); !w) return Fail(w.error());
    auto msg = readDirectHTTPMessage(conn, ctx, maxMessage);
    if (!msg) return Fail(msg.error());
    return parseDirectHTTPResponse(*msg, maxBody);
}

Result<std::string> ResolveIPLiteralOnly(const Context&, std::string_view host) {
    std::string ip = CanonicalIP(host);
    // An empty canonical form means the host is not an IP literal, so a name like "example.com"
    // fails here.
    if (ip.empty()) return Fail(Format("lookup %s: no resolver for host names", host));
    return ip;
}

Result<HttpResponse> PlainHTTPExchange(const Context& ctx, const HttpExchangeRequest& req, const ResolveFn& resolve) {
    auto u = ParseURL(Trimmed(req.url));
    if (!u) return Fail(u.error());
    if (u->scheme != "http") return Fail("unsupported url scheme");
    std::string host = u->hostname();
    if (host.empty()) return Fail("url host is empty");
    auto port = PortOf(*u);
    if (!port) return Fail(port.error());
    auto ip = resolve(ctx, host);
    if (!ip) return Fail(ip.error());
    // The dial gets at most kMaxDialTimeout (5 s), and never more than the context has left.
    auto dialLimit = std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxDialTimeout);
    if (auto left = ctx.remaining()) dialLimit = std::min(dialLimit, *left);
    auto conn = DialTCP(ctx, *ip, *port, dialLimit);
    if (!conn) return Fail(conn.error());
    std::string request = buildHTTPRequest(req.method, u->requestURI(), hostHeaderValue(host, u->port(), "http"),
                                           req.headers, req.body);
    return httpRoundTrip(*conn, ctx, request, req.maxMessage, req.maxBody);
}

}  // namespace ovrin::net
