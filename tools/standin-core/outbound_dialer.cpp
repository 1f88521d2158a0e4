/*
 * Opens upstream TCP connections for the inbound. Dialer::route picks an outbound tag for a host
 * from the domain-suffix rules or the final outbound. Dialer::dial resolves a selector to its
 * current member through SelectorState, then connects directly, through a SOCKS5 or HTTP CONNECT
 * upstream, or refuses. SelectorState holds the only changeable state, guarded by its mutex. Only
 * IP literals and localhost are dialled directly; host names reach SOCKS and HTTP upstreams as
 * text.
 */
#include "outbound_dialer.h"

#include "base/format.h"
#include "base/strings.h"
#include "net/http_message.h"

namespace standin {

using ovrin::Fail;
using ovrin::Format;
using ovrin::Result;
using ovrin::net::TcpConn;
using namespace std::chrono_literals;

namespace {

// Applies to each TCP connect made by DialDirect, in addition to the caller's context.
constexpr auto kDialTimeout = 10s;

// Each read asks for at most the bytes still missing, so nothing past a handshake reply is
// consumed.
Result<std::string> readExact(ovrin::net::Stream& conn, const ovrin::Context& ctx, size_t n) {
    std::string out;
    char buf[512];
    while (out.size() < n) {
        auto got = conn.read(ctx, buf, std::min(sizeof buf, n - out.size()));
        if (!got) return Fail(got.error());
        out.append(buf, *got);
    }
    return out;
}

// SOCKS5 CONNECT through an upstream (RFC 1928, user/password RFC 1929).
Result<TcpConn> dialSocks(const ovrin::Context& ctx, const Outbound& via, std::string_view host, uint16_t port) {
    // The upstream server itself must be an IP literal or localhost, as DialDirect requires.
    auto conn = DialDirect(ctx, via.server, via.port);
    if (!conn) return Fail(conn.error());
    bool auth = !via.username.empty();
    // Offers only no-authentication when no username is set, and both no-authentication and
    // username/password when one is.
    std::string hello = auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    if (auto st = conn->writeAll(ctx, hello); !st) return Fail(st.error());
    auto choice = readExact(*conn, ctx, 2);
    if (!choice) return Fail(choice.error());
    if ((*choice)[0] != 5) return Fail("socks upstream: not SOCKS5");
    // Sub-negotiation runs only when the server picks method 2 and credentials are set; a choice
    // of 0 skips it, and any other choice fails.
    if ((*choice)[1] == 2 && auth) {
        if (via.username.size() > 255 || via.password.size() > 255) return Fail("socks upstream: credentials too long");
        std::string req = "\x01";
        req += static_cast<char>(via.username.size());
        req += via.username;
        req += static_cast<char>(via.password.size());
        req += via.password;
        if (auto st = conn->writeAll(ctx, req); !st) return Fail(st.error());
        auto status = readExact(*conn, ctx, 2);
        if (!status) return Fail(status.error());
        // Only the status byte of the authentication reply is checked.
        if ((*status)[1] != 0) return Fail("socks upstream: authentication failed");
    } else if ((*choice)[1] != 0) {
        return Fail("socks upstream: no acceptable method");
    }
    std::string req("\x05\x01\x00", 3);
    if (host.size() > 255) return Fail("socks upstream: host name too long");
    // The target is always sent as a name (address type 3), even when it is an IP literal, leaving
    // the parsing to the upstream.
    req += '\x03';
    req += static_cast<char>(host.size());
    req += host;
    // The port is sent big-endian: 8080 goes as 0x1F 0x90.
    req += static_cast<char>(port >> 8);
    req += static_cast<char>(port & 0xFF);
    if (auto st = conn->writeAll(ctx, req); !st) return Fail(st.error());
    auto head = readExact(*conn, ctx, 4);
    if (!head) return Fail(head.error());
    if ((*head)[1] != 0) return Fail(Format("socks upstream: connect refused (reply %d)", static_cast<int>((*head)[1])));
    // The reply's bound address and port are read and discarded, sized by address type: 4+2 bytes
    // for IPv4, 16+2 for IPv6, or the length byte's value plus 2 for a name. This leaves the
    // stream at the first tunnelled byte.
    size_t rest = 0;
    switch ((*head)[3]) {
        case 1: rest = 4 + 2; break;
        case 4: rest = 16 + 2; break;
        case 3: {
            auto len = readExact(*conn, ctx, 1);
            if (!len) return Fail(len.error());
            rest = static_cast<unsigned char>((*len)[0]) + 2;
            break;
        }
        default: return Fail("socks upstream: bad reply");
    }
    if (auto skip = readExact(*conn, ctx, rest); !skip) return Fail(skip.error());
    return std::move(*conn);
}

// HTTP CONNECT through an upstream proxy.
Result<TcpConn> dialHTTP(const ovrin::Context& ctx, const Outbound& via, std::string_view host, uint16_t port) {
    auto conn = DialDirect(ctx, via.server, via.port);
    if (!conn) return Fail(conn.error());
    // A host containing a colon is taken as IPv6 and bracketed, as in "[::1]:443".
    std::string target = host.find(':') != std::string_view::npos ? Format("[%s]:%d", host, port) : Format("%s:%d", host, port);
    std::string req = Format("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", target, target);
    if (!via.username.empty()) req += "Proxy-Authorization: Basic " + ovrin::Base64Encode(via.username + ":" + via.password) + "\r\n";
    req += "\r\n";
    if (auto st = conn->writeAll(ctx, req); !st) return Fail(st.error());
    auto head = ReadHead(*conn, ctx, 16384);
    if (!head) return Fail(head.error());
    // "HTTP/1.1 200 ..."
    auto firstLine = head->substr(0, head->find("\r\n"));
    auto parts = ovrin::Split(firstLine, ' ');
    // Only the status code of the first line is checked: any 200 line passes, and a status such as
    // 407 fails with the status line in the message.
    if (parts.size() < 2 || parts[1] != "200") return Fail(Format("http upstream: %s", firstLine));
    return std::move(*conn);
}

}  // namespace

// Seeds each selector with its configured default; cfg is held by reference and must outlive the
// state.
SelectorState::SelectorState(const CoreConfig& cfg) : cfg_(cfg) {
    for (const auto& o : cfg.outbounds)
        if (o.type == "selector") selected_[o.tag] = o.selected;
}

// Returns a copy taken under the lock; an unknown selector gives an empty tag, which find never
// matches because parsed tags are never empty.
std::string SelectorState::selected(std::string_view selector) const {
    std::lock_guard lock(mu_);
    auto it = selected_.find(selector);
    return it == selected_.end() ? "" : it->second;
}

// Validation reads only the unchanging configuration, so the lock is held just for the write, and
// the map key is the configuration's own tag.
ovrin::Status SelectorState::select(std::string_view selector, std::string_view member) {
    const Outbound* o = cfg_.find(selector);
    if (!o || o->type != "selector") return Fail(Format("selector %q not found", selector));
    if (!ovrin::ContainsString(o->members, member)) return Fail(Format("selector %q has no outbound %q", selector, member));
    std::lock_guard lock(mu_);
    selected_[o->tag] = std::string(member);
    return {};
}

Result<TcpConn> DialDirect(const ovrin::Context& ctx, std::string_view host, uint16_t port) {
    std::string ip(host);
    // localhost, in any letter case, is the only name mapped, and it maps to the IPv4 loopback.
    if (ovrin::EqualFoldASCII(host, "localhost")) ip = "127.0.0.1";
    if (!ovrin::net::IsIPLiteral(ip)) return Fail(Format("dial %s: the stand-in core resolves no host names", host));
    return ovrin::net::DialTCP(ctx, ip, port, kDialTimeout);
}

// Returns everything read, which may run past the blank line; the check before each read lets the
// data exceed limit by up to one 4096-byte read.
Result<std::string> ReadHead(ovrin::net::Stream& conn, const ovrin::Context& ctx, size_t limit) {
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
        if (data.size() > limit) return Fail("header too large");
        auto got = conn.read(ctx, buf, sizeof buf);
        if (!got) return Fail(got.error());
        data.append(buf, *got);
    }
    return data;
}

std::string Dialer::route(std::string_view host) const {
    std::string h = ovrin::ToLowerASCII(host);
    for (const auto& rule : cfg_.rules) {
        for (const auto& suffix : rule.domainSuffixes) {
            // A suffix matches the host itself or a subdomain on a label boundary, so
            // "example.com" matches "example.com" and "a.example.com" but not "badexample.com".
            // Rules are tried in order, and the first match wins.
            if (h == suffix || (h.size() > suffix.size() && h.ends_with(suffix) && h[h.size() - suffix.size() - 1] == '.'))
                return rule.outbound;
        }
    }
    return cfg_.finalOutbound;
}

const Outbound* Dialer::resolve(std::string_view tag) const {
    const Outbound* o = cfg_.find(tag);
    // Resolves one level only, since ParseCoreConfig refuses nested selectors. The member is read
    // at dial time, so a switch affects new connections only.
    if (o && o->type == "selector") o = cfg_.find(selectors_.selected(o->tag));
    return o;
}

Result<TcpConn> Dialer::dial(const ovrin::Context& ctx, std::string_view tag, std::string_view host, uint16_t port) const {
    const Outbound* o = resolve(tag);
    if (!o) return Fail(Format("outbound %q not found", tag));
    if (o->type == "direct") return DialDirect(ctx, host, port);
    if (o->type == "socks") return dialSocks(ctx, *o, host, port);
    if (o->type == "http") return dialHTTP(ctx, *o, host, port);
    if (o->type == "block") return Fail(Format("outbound %q blocks all traffic", o->tag));
    // The measured-only protocols and dns end here.
    return Fail(Format("outbound %q: %s traffic is not carried by the stand-in core", o->tag, o->type));
}

}  // namespace standin
