// Opens connections through an outbound: direct, or through a SOCKS5 or
// HTTP CONNECT upstream for real; a selector through its selected member.
// The stand-in resolves no host names itself (nothing may leave loopback
// by accident): direct accepts IP literals and "localhost", the upstream
// proxies get the name as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "core_config.h"
#include "net/socket.h"

namespace standin {

// The selectors' current members, switched by the control API.
class SelectorState {
public:
    explicit SelectorState(const CoreConfig& cfg);
    std::string selected(std::string_view selector) const;
    // Fails when `selector` is not a selector or `member` not one of its members.
    ovrin::Status select(std::string_view selector, std::string_view member);

private:
    const CoreConfig& cfg_;
    mutable std::mutex mu_;
    std::map<std::string, std::string, std::less<>> selected_;
};

class Dialer {
public:
    Dialer(const CoreConfig& cfg, const SelectorState& selectors) : cfg_(cfg), selectors_(selectors) {}

    // The outbound the route picks for a destination host.
    std::string route(std::string_view host) const;
    // A connection to host:port through the outbound `tag`.
    ovrin::Result<ovrin::net::TcpConn> dial(const ovrin::Context& ctx, std::string_view tag, std::string_view host,
                                            uint16_t port) const;
    // The outbound that traffic for `tag` finally takes (a selector's member).
    const Outbound* resolve(std::string_view tag) const;

private:
    const CoreConfig& cfg_;
    const SelectorState& selectors_;
};

// Connects to an IP literal or "localhost".
ovrin::Result<ovrin::net::TcpConn> DialDirect(const ovrin::Context& ctx, std::string_view host, uint16_t port);

// Reads from `conn` until the bytes end with "\r\n\r\n" (at most `limit`);
// returns everything read, which may run past the head.
ovrin::Result<std::string> ReadHead(ovrin::net::Stream& conn, const ovrin::Context& ctx, size_t limit);

}  // namespace standin
