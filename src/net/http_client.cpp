/*
 * Carries out GET requests for HTTPClient. get parses the URL, sets one time-out over the whole
 * exchange and calls getOnce in a loop, following redirects until an answer is not a redirect or
 * the hop limit is reached. getOnce checks the scheme and port and asks ProxyForURL whether a
 * proxy applies, reading variables through the injected getenv or the process environment. It
 * dials the first hop through the caller's resolver, then either opens a CONNECT tunnel (https
 * through a proxy) or rewrites the request target to the absolute URL (http through a proxy). For
 * https it wraps the stream in TLS for the target host, then hands the built request to
 * httpRoundTrip, on a fresh connection each time.
 */
#include "net/http_client.h"

#include <algorithm>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/strings.h"
#include "net/socket.h"
#include "net/tls.h"
#include "platform/platform.h"

namespace ovrin::net {
namespace {

// The upper-case name wins, and the lower-case one is read only when the upper-case value is
// empty, so an empty upper-case variable does not hide a set lower-case one.
std::string envAny(const GetEnvFn& getenv, std::string_view upper, std::string_view lower) {
    std::string v = getenv(upper);
    return v.empty() ? getenv(lower) : v;
}

// Loopback targets never go through a proxy. localhost matches in any letter case; otherwise the
// host is compared in its canonical IP form, so ::1 and any 127.x.y.z IPv4 address match.
bool isLoopbackHost(std::string_view host) {
    if (EqualFoldASCII(host, "localhost")) return true;
    std::string ip = CanonicalIP(host);
    return ip == "::1" || (IsIPv4Literal(ip) && ip.starts_with("127."));
}

// NO_PROXY entries: "*", or hosts/domains with an optional port.
bool bypassedByNoProxy(std::string_view noProxy, std::string_view host, std::string_view port) {
    std::string h = ToLowerASCII(host);
    for (std::string entry : Split(noProxy, ',')) {
        entry = ToLowerASCII(TrimSpace(entry));
        if (entry.empty()) continue;
        if (entry == "*") return true;
        std::string entryPort;
        // A port is split off only when the entry has exactly one colon and no ']':
        // "example.com:8080" gives host "example.com" and port "8080", while a bare IPv6 literal
        // such as "::1" keeps all its colons and has no port.
        if (size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos &&
                                             std::count(entry.begin(), entry.end(), ':') == 1) {
            entryPort = entry.substr(colon + 1);
            entry.resize(colon);
        }
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        // An entry with a port applies only to that port; an entry without one applies to every
        // port.
        if (!entryPort.empty() && entryPort != port) continue;
        // "*.example.com" becomes ".example.com" and is handled as a domain suffix.
        if (entry.starts_with("*.")) entry.erase(0, 1);
        // Both forms match the domain itself and any subdomain: ".example.com" or "example.com"
        // match "example.com" and "a.example.com". The leading '.' in the suffix test keeps
        // "badexample.com" out.
        if (entry.starts_with(".")) {
            if (h.ends_with(entry) || h == entry.substr(1)) return true;
        } else if (h == entry || h.ends_with("." + entry)) {
            return true;
        }
    }
    return false;
}

// The dial is limited to 30 seconds or the context's remaining time, whichever is shorter; with 12
// s left, the dial gets 12 s.
Result<TcpConn> dial(const Context& ctx, const ResolveFn& resolve, std::string_view host, uint16_t port) {
    auto ip = resolve(ctx, host);
    if (!ip) return Fail(ip.error());
    auto dialLimit = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(30));
    if (auto left = ctx.remaining()) dialLimit = std::min(dialLimit, *left);
    return DialTCP(ctx, *ip, port, dialLimit);
}

std::string proxyAuthorization(const URL& proxy) {
    // Without user info in the proxy URL there is no header. Otherwise the value is Basic
    // credentials, the base64 of "user:password"; a user with no password gives "user:".
    if (!proxy.hasUser) return {};
    return "Basic " + Base64Encode(proxy.username + ":" + proxy.password);
}

// Opens a CONNECT tunnel to host:port through the proxy connection.
Status openTunnel(Stream& conn, const Context& ctx, const URL& proxy, std::string_view hostPort, size_t maxHead) {
    // Both the request target and Host take the authority form, such as "example.com:443".
    std::string req = Format("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", hostPort, hostPort);
    if (std::string auth = proxyAuthorization(proxy); !auth.empty()) req += "Proxy-Authorization: " + auth + "\r\n";
    req += "\r\n";
    if (auto w = conn.writeAll(ctx, req); !w) return w;
    // Read the answer's head one byte at a time: whatever follows belongs to
    // the tunnel.
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n")) {
        // maxHead bounds the head, so a proxy that never sends the blank line cannot make it grow
        // without limit.
        if (head.size() >= maxHead) return Fail("proxy connect: response head too large");
        auto n = conn.read(ctx, &c, 1);
        if (!n) return Fail(Errorf("proxy connect: %w", n.error()));
        head += c;
    }
    // With body limit 0 and nothing after the blank line, only an answer that declares a body
    // (chunked, or a positive Content-Length) fails to parse.
    auto resp = parseDirectHTTPResponse(head, 0);
    if (!resp) return Fail(Errorf("proxy connect: %w", resp.error()));
    // Any status other than 200 fails with the proxy's status line, such as "proxy connect:
    // HTTP/1.1 407 Proxy Authentication Required".
    if (resp->status != 200) return Fail(Format("proxy connect: %s", head.substr(0, head.find("\r\n"))));
    return {};
}

// Only these codes are followed by get; 300, 304 and the others go back to the caller unchanged.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The checks run in order: no value, a loopback host or a NO_PROXY match each mean a direct
// connection before the value is parsed. So a malformed proxy value fails only requests that would
// use it.
Result<std::optional<URL>> ProxyForURL(const URL& target, const GetEnvFn& getenv) {
    std::string value = target.scheme == "https" ? envAny(getenv, "HTTPS_PROXY", "https_proxy")
                                                 : envAny(getenv, "HTTP_PROXY", "http_proxy");
    value = Trimmed(value);
    if (value.empty()) return std::optional<URL>();
    std::string host = target.hostname();
    if (isLoopbackHost(host)) return std::optional<URL>();
    auto port = PortOf(target);
    // If the target's port cannot be determined, NO_PROXY is not consulted and the proxy applies.
    if (port && bypassedByNoProxy(envAny(getenv, "NO_PROXY", "no_proxy"), host, std::to_string(*port))) {
        return std::optional<URL>();
    }
    auto proxy = ParseURL(value);
    if (!proxy || proxy->host.empty()) {
        proxy = ParseURL("http://" + value);
        if (!proxy) return Fail(Errorf("invalid proxy address %q: %w", value, proxy.error()));
    }
    if (proxy->scheme != "http") return Fail(Format("unsupported proxy scheme %q", proxy->scheme));
    if (proxy->hostname().empty()) return Fail(Format("invalid proxy address %q", value));
    return std::optional<URL>(*proxy);
}

Result<HttpResponse> HTTPClient::get(const Context& parent, std::string_view rawURL) const {
    auto target = ParseURL(TrimSpace(rawURL));
    if (!target) return Fail(target.error());
    // One time-out for the whole exchange, redirects included.
    auto [ctx, cancel] = parent.withTimeout(timeout);
    // cancel runs on every return from the loop, releasing the derived context.
    ScopeExit release{cancel};
    for (int redirects = 0;; ++redirects) {
        auto resp = getOnce(ctx, *target);
        if (!resp) return resp;
        // getOnce errors and non-redirect answers go straight back. A redirect without a Location
        // header is also returned as it is.
        if (!isRedirect(resp->status)) return resp;
        std::string location = Trimmed(headerGet(resp->headers, "location"));
        if (location.empty()) return resp;
        // The counter lets kMaxRedirects hops through: the eleventh redirect fails rather than
        // being followed.
        if (redirects == kMaxRedirects) return Fail(Format("stopped after %d redirects", kMaxRedirects));
        auto ref = ParseURL(location);
        if (!ref) return Fail(Errorf("redirect location %q: %w", location, ref.error()));
        *target = target->resolveReference(*ref);
    }
}

Result<HttpResponse> HTTPClient::getOnce(const Context& ctx, const URL& target) const {
    if (target.scheme != "http" && target.scheme != "https") {
        return Fail(Format("unsupported protocol scheme %q", target.scheme));
    }
    std::string host = target.hostname();
    if (host.empty()) return Fail("url host is empty");
    auto port = PortOf(target);
    if (!port) return Fail(port.error());

    // With getenv left empty, variables come from the process environment through the platform
    // layer.
    GetEnvFn env = getenv ? getenv : [](std::string_view n) { return platform::GetEnv(n); };
    auto proxy = ProxyForURL(target, env);
    if (!proxy) return Fail(proxy.error());

    // The first hop is the proxy when there is one.
    std::string dialHost = *proxy ? (*proxy)->hostname() : host;
    auto dialPort = *proxy ? PortOf(**proxy) : port;
    if (!dialPort) return Fail(dialPort.error());
    auto conn = dial(ctx, resolve, dialHost, *dialPort);
    if (!conn) return Fail(conn.error());
    // The connection is held as a Stream so that the TLS wrapper can replace it below.
    std::unique_ptr<Stream> stream = std::make_unique<TcpConn>(std::move(*conn));

    std::string requestTarget = target.requestURI();
    // identity asks for unencoded bodies, because the message layer undoes only the chunked
    // transfer coding.
    HeaderList headers = {{"Accept-Encoding", "identity"}, {"User-Agent", "ovrin"}};
    if (*proxy && target.scheme == "https") {
        // The tunnel target always carries the port, because an empty scheme never counts as a
        // default: "example.com:443", or "[::1]:8443".
        std::string hostPort = hostHeaderValue(host, std::to_string(*port), "");
        if (auto t = openTunnel(*stream, ctx, **proxy, hostPort, maxHeaderBytes); !t) return Fail(t.error());
    } else if (*proxy) {
        // A plain request through the proxy names the whole URL.
        URL absolute = target;
        // The absolute form leaves out the fragment and the user info, so credentials in the
        // target URL are not sent to the proxy.
        absolute.fragment.clear();
        absolute.hasUser = false;
        requestTarget = absolute.toString();
        if (std::string auth = proxyAuthorization(**proxy); !auth.empty()) {
            headers.push_back({"Proxy-Authorization", auth});
        }
    }
    if (target.scheme == "https") {
        // TLS runs inside the tunnel or directly over TCP, and is given the target host, not the
        // proxy's.
        auto tls = TLSClient(ctx, std::move(stream), host);
        if (!tls) return Fail(tls.error());
        stream = std::move(*tls);
    }
    std::string request =
        buildHTTPRequest("GET", requestTarget, hostHeaderValue(host, target.port(), target.scheme), headers, "");
    // The message limit is the body limit plus the header allowance, such as 64 MiB + 64 KiB when
    // maxBody is 64 << 20.
    return httpRoundTrip(*stream, ctx, request, maxBody + maxHeaderBytes, maxBody);
}

}  // namespace ovrin::net
