// TLS client over any Stream. The server name is sent as SNI and the
// certificate chain is verified against the system's trusted roots and the
// server name; a certificate that does not verify fails the handshake.
// posix = OpenSSL (tls_posix.cpp), win32 = SChannel (tls_win32.cpp), which
// verifies the chain itself after the handshake because Wine's SChannel
// checks nothing on its own.
//
// Use:
//   auto tls = net::TLSClient(ctx, std::make_unique<net::TcpConn>(std::move(*conn)), "example.com");
//   (*tls)->writeAll(ctx, request); (*tls)->read(ctx, buf, n);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/socket.h"

namespace ovrin::net {

// Runs the client handshake over `transport` under the context.
Result<std::unique_ptr<Stream>> TLSClient(const Context& ctx, std::unique_ptr<Stream> transport,
                                          std::string_view serverName);

#if OVRIN_DEV_ENDPOINTS
// Development and test builds only: trusts one more root certificate (PEM)
// besides the system's roots, so tests can serve HTTPS with their own CA
// without changing the machine's trust store. Not compiled into releases.
Status AddDevTrustedRootPEM(std::string_view pem);
#endif

}  // namespace ovrin::net
