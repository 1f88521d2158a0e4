// Socket facade: TCP and UDP over numeric IP addresses, every blocking call
// bounded by a Context (deadline and cancellation). Name resolution is not
// done here (see src/dns). posix = BSD sockets (socket_posix.cpp), win32 =
// Winsock (socket_win32.cpp).
//
// Use:
//   auto conn = net::DialTCP(ctx, "127.0.0.1", 8080, 5s);   // Result<TcpConn>
//   conn->writeAll(ctx, bytes); conn->read(ctx, buf, n);    // ErrEOF at end
//   auto ln = net::ListenTCP("127.0.0.1", 0);  ln->port(); ln->accept(ctx);
//   auto udp = net::OpenUDP("127.0.0.1", 0); udp->sendTo(...); udp->recvFrom(ctx, ...)
// A call that runs out of time fails with an error wrapping the context's
// error (IsTimeout() tells a deadline apart).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ovrin::net {

// "EOF": the peer closed its side; returned by read() once no bytes are left.
const Error& ErrEOF();

// True when `err` is or wraps the context's deadline-exceeded error.
bool IsTimeout(const Error& err);

// A byte stream: a TCP connection or a TLS session over one.
class Stream {
public:
    virtual ~Stream() = default;
    // Reads up to n bytes (at least one); ErrEOF at end of stream.
    virtual Result<size_t> read(const Context& ctx, char* buf, size_t n) = 0;
    // Writes all bytes.
    virtual Status writeAll(const Context& ctx, std::string_view data) = 0;
    virtual void close() = 0;
};

// A native socket handle; wide enough for a Windows SOCKET on 64-bit.
using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

class TcpConn final : public Stream {
public:
    TcpConn() = default;
    explicit TcpConn(SocketHandle h) : h_(h) {}
    TcpConn(TcpConn&& o) noexcept : h_(o.h_) { o.h_ = kNoSocket; }
    TcpConn& operator=(TcpConn&& o) noexcept;
    TcpConn(const TcpConn&) = delete;
    TcpConn& operator=(const TcpConn&) = delete;
    ~TcpConn() override { close(); }

    Result<size_t> read(const Context& ctx, char* buf, size_t n) override;
    Status writeAll(const Context& ctx, std::string_view data) override;
    // Ends our sending side; the peer then reads end of stream.
    void shutdownWrite();
    void close() override;
    bool valid() const { return h_ != kNoSocket; }
    SocketHandle handle() const { return h_; }

private:
    SocketHandle h_ = kNoSocket;
};

// Connects to a numeric IPv4 or IPv6 address. The attempt ends at the
// earlier of the context's deadline and `dialTimeout` from now.
Result<TcpConn> DialTCP(const Context& ctx, std::string_view ip, uint16_t port,
                        std::chrono::nanoseconds dialTimeout);

class TcpListener {
public:
    TcpListener() = default;
    TcpListener(SocketHandle h, uint16_t port) : h_(h), port_(port) {}
    TcpListener(TcpListener&& o) noexcept : h_(o.h_), port_(o.port_) { o.h_ = kNoSocket; }
    TcpListener& operator=(TcpListener&& o) noexcept;
    ~TcpListener() { close(); }

    uint16_t port() const { return port_; }
    // Waits for the next connection; fails with the context's error when done.
    Result<TcpConn> accept(const Context& ctx);
    void close();

private:
    SocketHandle h_ = kNoSocket;
    uint16_t port_ = 0;
};

// Listens on a numeric address; port 0 picks a free one (see port()).
Result<TcpListener> ListenTCP(std::string_view ip, uint16_t port);

struct Datagram {
    size_t size = 0;
    std::string fromIP;
    uint16_t fromPort = 0;
};

class UdpSocket {
public:
    UdpSocket() = default;
    UdpSocket(SocketHandle h, uint16_t port) : h_(h), port_(port) {}
    UdpSocket(UdpSocket&& o) noexcept : h_(o.h_), port_(o.port_) { o.h_ = kNoSocket; }
    UdpSocket& operator=(UdpSocket&& o) noexcept;
    ~UdpSocket() { close(); }

    uint16_t port() const { return port_; }
    Status sendTo(std::string_view ip, uint16_t port, std::string_view data);
    // Waits for one datagram of at most n bytes.
    Result<Datagram> recvFrom(const Context& ctx, char* buf, size_t n);
    void close();

private:
    SocketHandle h_ = kNoSocket;
    uint16_t port_ = 0;
};

// A UDP socket bound to a numeric local address (port 0: any free port).
Result<UdpSocket> OpenUDP(std::string_view localIP, uint16_t port);

// The operating system's resolver restricted to IPv4: the addresses of
// `host` as dotted text, in the order given. Blocks without a deadline;
// src/dns wraps it with one.
Result<std::vector<std::string>> LookupIPv4Blocking(std::string_view host);

// True when `s` is a numeric IPv4 or IPv6 address.
bool IsIPLiteral(std::string_view s);
bool IsIPv4Literal(std::string_view s);
// The canonical text of a numeric address ("::ffff:1.2.3.4" stays as the
// platform prints it); empty when `s` is not one.
std::string CanonicalIP(std::string_view s);

}  // namespace ovrin::net
