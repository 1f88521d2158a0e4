// Winsock implementation of the socket facade. Sockets are non-blocking;
// every wait is a select() in short slices so that cancellation is noticed.

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "net/socket.h"
#include "net/socket_address.h"
#include "platform/win32/wide.h"

namespace ovrin::net {

// Winsock needs one WSAStartup per process before the first call.
void detail::startSockets() {
    // A function-local static is initialised once, even with concurrent callers. WSAStartup,
    // asking for Winsock 2.2, therefore runs on the first call only, and later calls do nothing.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::string detail::lookupErrorText(int code) { return win::ErrorText(static_cast<unsigned long>(code)); }

namespace {

std::string sysError(int code) { return win::ErrorText(static_cast<unsigned long>(code)); }

using namespace std::chrono;
using detail::addressText;
using detail::makeAddress;
// The longest single select, so a cancelled context is noticed within about 50 ms even when no
// deadline is set.
constexpr milliseconds kWaitSlice{50};

// SOCKET is an unsigned pointer-sized integer and SocketHandle is intptr_t, so the cast
// round-trips, and kNoSocket (-1) maps to INVALID_SOCKET.
SOCKET sock(SocketHandle h) { return static_cast<SOCKET>(h); }

enum class Wait { Read, Write };

// Waits until the socket is ready, the context ends, or `limit` passes. A
// failed connect is reported through the exception set.
Status waitReady(SOCKET s, Wait what, const Context& ctx, std::optional<SteadyTime> limit, std::string_view op) {
    // Follows the POSIX wait but counts in whole microseconds for select: a full 50 ms slice
    // becomes timeval {0, 50000}, and max(1, …) keeps a spent remainder from being zero or
    // negative. The fd_sets are rebuilt on each turn because select overwrites them. Winsock
    // ignores select's first argument. Any readiness, including the exception set, returns
    // success, so the caller's retry or SO_ERROR check finds the real outcome. A timeout of 0
    // loops back to the checks.
    for (;;) {
        if (auto e = ctx.err()) return Fail(Errorf("%s: %w", op, *e));
        auto now = steady_clock::now();
        if (limit && now >= *limit) return Fail(Errorf("%s: %w", op, ErrDeadlineExceeded()));
        nanoseconds slice = kWaitSlice;
        if (auto d = ctx.deadline()) slice = std::min(slice, duration_cast<nanoseconds>(*d - now));
        if (limit) slice = std::min(slice, duration_cast<nanoseconds>(*limit - now));
        long us = static_cast<long>(std::max<int64_t>(1, duration_cast<microseconds>(slice).count()));
        fd_set rd, wr, ex;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(s, what == Wait::Read ? &rd : &wr);
        FD_SET(s, &ex);
        timeval tv{us / 1000000, us % 1000000};
        int r = ::select(0, &rd, &wr, &ex, &tv);
        if (r > 0) return {};
        if (r == SOCKET_ERROR) return Fail(Format("%s: %s", op, sysError(WSAGetLastError())));
    }
}

bool setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

uint16_t localPort(SOCKET s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    return addressText(ss).second;
}

}  // namespace

// recv takes an int length, so a request is capped at 1 << 30 bytes. A larger n just gives a
// shorter read, which "at least one byte" allows.
Result<size_t> TcpConn::read(const Context& ctx, char* buf, size_t n) {
    if (h_ == kNoSocket) return Fail("read tcp: use of closed connection");
    int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
    for (;;) {
        int r = ::recv(sock(h_), buf, want, 0);
        if (r > 0) return static_cast<size_t>(r);
        if (r == 0) return Fail(ErrEOF());
        int code = WSAGetLastError();
        // Winsock has no EINTR case here; only WSAEWOULDBLOCK leads to a wait.
        if (code != WSAEWOULDBLOCK) return Fail(Format("read tcp: %s", sysError(code)));
        if (auto w = waitReady(sock(h_), Wait::Read, ctx, std::nullopt, "read tcp"); !w) return Fail(w.error());
    }
}

Status TcpConn::writeAll(const Context& ctx, std::string_view data) {
    if (h_ == kNoSocket) return Fail("write tcp: use of closed connection");
    while (!data.empty()) {
        // Each send is capped at 1 << 30 bytes to fit send's int length; partial sends are trimmed
        // and the loop sends the rest.
        int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
        int r = ::send(sock(h_), data.data(), chunk, 0);
        if (r > 0) {
            data.remove_prefix(static_cast<size_t>(r));
            continue;
        }
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) return Fail(Format("write tcp: %s", sysError(code)));
        if (auto w = waitReady(sock(h_), Wait::Write, ctx, std::nullopt, "write tcp"); !w) return w;
    }
    return {};
}

void TcpConn::shutdownWrite() {
    if (h_ != kNoSocket) ::shutdown(sock(h_), SD_SEND);
}

void TcpConn::close() {
    if (h_ != kNoSocket) {
        ::closesocket(sock(h_));
        h_ = kNoSocket;
    }
}

Result<TcpConn> DialTCP(const Context& ctx, std::string_view ip, uint16_t port,
                        std::chrono::nanoseconds dialTimeout) {
    // Runs first because this may be the process's first Winsock call.
    detail::startSockets();
    std::string where = Format("dial tcp %s:%d", ip, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(ip, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    if (auto e = ctx.err()) return Fail(Errorf("%s: %w", where, *e));
    SOCKET s = ::socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Fail(Format("%s: %s", where, sysError(WSAGetLastError())));
    // From here on the connection owns the socket, so every early return below closes it through
    // ~TcpConn.
    TcpConn conn(static_cast<SocketHandle>(s));
    if (!setNonBlocking(s)) return Fail(Format("%s: %s", where, sysError(WSAGetLastError())));
    if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        int code = WSAGetLastError();
        // A non-blocking Winsock connect reports WSAEWOULDBLOCK while in progress. A refused
        // connect wakes waitReady through the exception set, and SO_ERROR then carries the failure
        // code. The limit combines with the context's deadline as on POSIX.
        if (code != WSAEWOULDBLOCK) return Fail(Format("%s: %s", where, sysError(code)));
        auto limit = steady_clock::now() + dialTimeout;
        if (auto w = waitReady(s, Wait::Write, ctx, limit, where); !w) return Fail(w.error());
        int soErr = 0;
        int soLen = sizeof soErr;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &soLen);
        if (soErr != 0) return Fail(Format("%s: %s", where, sysError(soErr)));
    }
    return conn;
}

Result<TcpConn> TcpListener::accept(const Context& ctx) {
    for (;;) {
        if (h_ == kNoSocket) return Fail("accept: listener closed");
        SOCKET c = ::accept(sock(h_), nullptr, nullptr);
        if (c != INVALID_SOCKET) {
            // The accepted socket is made non-blocking here before read and writeAll use it.
            setNonBlocking(c);
            return TcpConn(static_cast<SocketHandle>(c));
        }
        int code = WSAGetLastError();
        // WSAECONNRESET means the queued connection was reset before it was taken; the loop moves
        // on to the next one.
        if (code == WSAECONNRESET) continue;
        if (code != WSAEWOULDBLOCK) return Fail(Format("accept: %s", sysError(code)));
        if (auto w = waitReady(sock(h_), Wait::Read, ctx, std::nullopt, "accept"); !w) return Fail(w.error());
    }
}

void TcpListener::close() {
    if (h_ != kNoSocket) {
        ::closesocket(sock(h_));
        h_ = kNoSocket;
    }
}

Result<TcpListener> ListenTCP(std::string_view ip, uint16_t port) {
    detail::startSockets();
    std::string where = Format("listen tcp %s:%d", ip, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(ip, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    SOCKET s = ::socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Fail(Format("%s: %s", where, sysError(WSAGetLastError())));
    // Windows lets a second program bind the same port unless told not to.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    // SO_EXCLUSIVEADDRUSE is set above, before bind, because that is where it takes effect. The
    // error code is saved before closesocket, which may change it.
    if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, 64) != 0 || !setNonBlocking(s)) {
        int code = WSAGetLastError();
        ::closesocket(s);
        return Fail(Format("%s: %s", where, sysError(code)));
    }
    // localPort reads back the bound port, so port 0 reports the system's choice. It gives 0 if
    // getsockname fails.
    return TcpListener(static_cast<SocketHandle>(s), localPort(s));
}

Status UdpSocket::sendTo(std::string_view ip, uint16_t port, std::string_view data) {
    std::string where = Format("write udp %s:%d", ip, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(ip, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    // There is no wait here: on this non-blocking socket, a full send buffer comes back as an
    // error.
    int r = ::sendto(sock(h_), data.data(), static_cast<int>(data.size()), 0, reinterpret_cast<sockaddr*>(&ss), len);
    if (r == SOCKET_ERROR) return Fail(Format("%s: %s", where, sysError(WSAGetLastError())));
    return {};
}

Result<Datagram> UdpSocket::recvFrom(const Context& ctx, char* buf, size_t n) {
    for (;;) {
        if (h_ == kNoSocket) return Fail("read udp: socket closed");
        sockaddr_storage ss{};
        int len = sizeof ss;
        // The request is capped at 1 << 30 bytes to fit the int length. A zero-length datagram
        // still counts as received.
        int r = ::recvfrom(sock(h_), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0,
                           reinterpret_cast<sockaddr*>(&ss), &len);
        if (r >= 0) {
            auto [ip, port] = addressText(ss);
            return Datagram{static_cast<size_t>(r), ip, port};
        }
        int code = WSAGetLastError();
        // An ICMP port-unreachable from an earlier send; keep waiting for a reply.
        if (code == WSAECONNRESET) continue;
        if (code != WSAEWOULDBLOCK) return Fail(Format("read udp: %s", sysError(code)));
        if (auto w = waitReady(sock(h_), Wait::Read, ctx, std::nullopt, "read udp"); !w) return Fail(w.error());
    }
}

void UdpSocket::close() {
    if (h_ != kNoSocket) {
        ::closesocket(sock(h_));
        h_ = kNoSocket;
    }
}

Result<UdpSocket> OpenUDP(std::string_view localIP, uint16_t port) {
    detail::startSockets();
    std::string where = Format("listen udp %s:%d", localIP, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(localIP, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    SOCKET s = ::socket(ss.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return Fail(Format("%s: %s", where, sysError(WSAGetLastError())));
    // The socket is made non-blocking only after bind. If either step fails, the socket is closed
    // here, since no UdpSocket owns it yet.
    if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || !setNonBlocking(s)) {
        int code = WSAGetLastError();
        ::closesocket(s);
        return Fail(Format("%s: %s", where, sysError(code)));
    }
    return UdpSocket(static_cast<SocketHandle>(s), localPort(s));
}

}  // namespace ovrin::net
