// BSD-socket implementation of the socket facade. Sockets are non-blocking;
// every wait is a poll() in short slices so that cancellation is noticed.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "net/socket.h"
#include "net/socket_address.h"

namespace ovrin::net {

// Nothing needs starting on POSIX, so shared callers such as CanonicalIP can call it on both
// platforms.
void detail::startSockets() {}
std::string detail::lookupErrorText(int code) { return gai_strerror(code); }

namespace {

using namespace std::chrono;
using detail::addressText;
using detail::makeAddress;
// The longest single poll, so a cancelled context is noticed within about 50 ms even when no
// deadline is set.
constexpr milliseconds kWaitSlice{50};

std::string sysError(int code) { return std::strerror(code); }

// Waits until `fd` is ready for `events`, the context ends, or `limit` passes.
Status waitReady(int fd, short events, const Context& ctx, std::optional<SteadyTime> limit,
                 std::string_view op) {
    // Before each poll it checks cancellation and the limit, then polls for the smallest of the
    // slice, the context's remaining time and the limit's remaining time. Adding 999 µs rounds up
    // to whole milliseconds: 300 µs polls 1 ms, and a full slice of 50 ms + 999 µs stays 50 ms.
    // max(1, …) keeps a remainder that has already run out from becoming a zero or negative
    // timeout. A timeout or EINTR simply loops; readiness only means the caller should retry its
    // call.
    for (;;) {
        if (auto e = ctx.err()) return Fail(Errorf("%s: %w", op, *e));
        auto now = steady_clock::now();
        if (limit && now >= *limit) return Fail(Errorf("%s: %w", op, ErrDeadlineExceeded()));
        nanoseconds slice = kWaitSlice;
        if (auto d = ctx.deadline()) slice = std::min(slice, duration_cast<nanoseconds>(*d - now));
        if (limit) slice = std::min(slice, duration_cast<nanoseconds>(*limit - now));
        int ms = static_cast<int>(std::max<int64_t>(1, duration_cast<milliseconds>(slice + 999us).count()));
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, ms);
        if (r > 0) return {};
        if (r < 0 && errno != EINTR) return Fail(Format("%s: %s", op, sysError(errno)));
    }
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

uint16_t localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    return addressText(ss).second;
}

}  // namespace

// Tries recv first and waits only when nothing is buffered yet, so pending bytes return at once.
// The wait has no limit of its own and is bounded by the context alone. A zero return is the
// peer's orderly close and maps to ErrEOF.
Result<size_t> TcpConn::read(const Context& ctx, char* buf, size_t n) {
    if (h_ == kNoSocket) return Fail("read tcp: use of closed connection");
    int fd = static_cast<int>(h_);
    for (;;) {
        ssize_t r = ::recv(fd, buf, n, 0);
        if (r > 0) return static_cast<size_t>(r);
        if (r == 0) return Fail(ErrEOF());
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(Format("read tcp: %s", sysError(errno)));
        if (auto w = waitReady(fd, POLLIN, ctx, std::nullopt, "read tcp"); !w) return Fail(w.error());
    }
}

Status TcpConn::writeAll(const Context& ctx, std::string_view data) {
    if (h_ == kNoSocket) return Fail("write tcp: use of closed connection");
    int fd = static_cast<int>(h_);
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // send may take only part of the data; the sent prefix is dropped and the loop sends the
        // rest.
        if (r > 0) {
            data.remove_prefix(static_cast<size_t>(r));
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(Format("write tcp: %s", sysError(errno)));
        if (auto w = waitReady(fd, POLLOUT, ctx, std::nullopt, "write tcp"); !w) return w;
    }
    return {};
}

void TcpConn::shutdownWrite() {
    if (h_ != kNoSocket) ::shutdown(static_cast<int>(h_), SHUT_WR);
}

void TcpConn::close() {
    if (h_ != kNoSocket) {
        ::close(static_cast<int>(h_));
        h_ = kNoSocket;
    }
}

Result<TcpConn> DialTCP(const Context& ctx, std::string_view ip, uint16_t port,
                        std::chrono::nanoseconds dialTimeout) {
    std::string where = Format("dial tcp %s:%d", ip, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(ip, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    if (auto e = ctx.err()) return Fail(Errorf("%s: %w", where, *e));
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(Format("%s: %s", where, sysError(errno)));
    // From here on the connection owns the descriptor, so every early return below closes it
    // through ~TcpConn.
    TcpConn conn(fd);
    if (!setNonBlocking(fd)) return Fail(Format("%s: %s", where, sysError(errno)));
    // A non-blocking connect usually reports EINPROGRESS. Completion shows as writability, and
    // SO_ERROR then holds the connect's outcome: 0 on success, otherwise the error code.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return Fail(Format("%s: %s", where, sysError(errno)));
        // The dial limit starts counting here, and waitReady also honours the context's deadline,
        // so the earlier one wins. With a 5 s dialTimeout and 2 s left on the context, the wait
        // gives up after 2 s.
        auto limit = steady_clock::now() + dialTimeout;
        if (auto w = waitReady(fd, POLLOUT, ctx, limit, where); !w) return Fail(w.error());
        int soErr = 0;
        socklen_t soLen = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen);
        if (soErr != 0) return Fail(Format("%s: %s", where, sysError(soErr)));
    }
    return conn;
}

Result<TcpConn> TcpListener::accept(const Context& ctx) {
    int fd = static_cast<int>(h_);
    for (;;) {
        if (h_ == kNoSocket) return Fail("accept: listener closed");
        // accept4 makes the new socket non-blocking and close-on-exec in one call, which is what
        // read and writeAll on it rely on.
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) return TcpConn(c);
        // ECONNABORTED means a queued client went away before being taken; the loop moves on to
        // the next one.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(Format("accept: %s", sysError(errno)));
        if (auto w = waitReady(fd, POLLIN, ctx, std::nullopt, "accept"); !w) return Fail(w.error());
    }
}

void TcpListener::close() {
    if (h_ != kNoSocket) {
        ::close(static_cast<int>(h_));
        h_ = kNoSocket;
    }
}

Result<TcpListener> ListenTCP(std::string_view ip, uint16_t port) {
    std::string where = Format("listen tcp %s:%d", ip, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(ip, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(Format("%s: %s", where, sysError(errno)));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0 || !setNonBlocking(fd)) {
        // errno is saved first because close may overwrite it.
        int code = errno;
        ::close(fd);
        return Fail(Format("%s: %s", where, sysError(code)));
    }
    // localPort reads back the bound port, which is how port 0 reveals the one the system chose.
    // It gives 0 if getsockname fails.
    return TcpListener(fd, localPort(fd));
}

Status UdpSocket::sendTo(std::string_view ip, uint16_t port, std::string_view data) {
    std::string where = Format("write udp %s:%d", ip, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(ip, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    // There is no wait here: on this non-blocking socket, a full send buffer comes back as an
    // error.
    ssize_t r = ::sendto(static_cast<int>(h_), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    if (r < 0) return Fail(Format("%s: %s", where, sysError(errno)));
    return {};
}

Result<Datagram> UdpSocket::recvFrom(const Context& ctx, char* buf, size_t n) {
    int fd = static_cast<int>(h_);
    for (;;) {
        if (h_ == kNoSocket) return Fail("read udp: socket closed");
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ssize_t r = ::recvfrom(fd, buf, n, 0, reinterpret_cast<sockaddr*>(&ss), &len);
        // A zero-length datagram counts as a received one. addressText turns the sender's address
        // into text and a host-order port.
        if (r >= 0) {
            auto [ip, port] = addressText(ss);
            return Datagram{static_cast<size_t>(r), ip, port};
        }
        if (errno == EINTR) continue;
        // A refused earlier send shows up here on Linux; keep waiting for a reply.
        if (errno == ECONNREFUSED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(Format("read udp: %s", sysError(errno)));
        if (auto w = waitReady(fd, POLLIN, ctx, std::nullopt, "read udp"); !w) return Fail(w.error());
    }
}

void UdpSocket::close() {
    if (h_ != kNoSocket) {
        ::close(static_cast<int>(h_));
        h_ = kNoSocket;
    }
}

Result<UdpSocket> OpenUDP(std::string_view localIP, uint16_t port) {
    std::string where = Format("listen udp %s:%d", localIP, port);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!makeAddress(localIP, port, ss, len)) return Fail(Format("%s: not an IP address", where));
    // SOCK_NONBLOCK at creation makes a separate setNonBlocking call unnecessary.
    int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fail(Format("%s: %s", where, sysError(errno)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        int code = errno;
        ::close(fd);
        return Fail(Format("%s: %s", where, sysError(code)));
    }
    return UdpSocket(fd, localPort(fd));
}

}  // namespace ovrin::net
