// The mixed inbound: SOCKS5 (CONNECT, no authentication) and HTTP proxy
// requests (CONNECT tunnels and plain absolute-URI requests) on one port.
#pragma once

#include "net/socket.h"
#include "outbound_dialer.h"

namespace standin {

// Serves connections from `listener` until the process ends.
void ServeMixedInbound(ovrin::net::TcpListener& listener, const Dialer& dialer, const std::string& tag);

// Copies both directions between two connections until both have ended;
// `pending` is sent to `upstream` first.
void Relay(ovrin::net::TcpConn& client, ovrin::net::TcpConn& upstream, std::string_view pending);

}  // namespace standin
