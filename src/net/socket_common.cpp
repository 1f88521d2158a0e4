// Platform-independent parts of the socket facade.
#include <charconv>
#include <utility>

#include "net/socket.h"

namespace ovrin::net {

// A single static instance, so every call returns the same error object and callers can test for
// it with err.is(), as IsTimeout does for deadlines.
const Error& ErrEOF() {
    static const Error e = Error::New("EOF");
    return e;
}

bool IsTimeout(const Error& err) { return err.is(ErrDeadlineExceeded()); }

// Closes whatever this object held before taking the source's handle. std::exchange leaves the
// source at kNoSocket, so its destructor cannot close the handle that now lives here.
TcpConn& TcpConn::operator=(TcpConn&& o) noexcept {
    if (this != &o) {
        close();
        h_ = std::exchange(o.h_, kNoSocket);
    }
    return *this;
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
    if (this != &o) {
        close();
        h_ = std::exchange(o.h_, kNoSocket);
        port_ = o.port_;
    }
    return *this;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        close();
        h_ = std::exchange(o.h_, kNoSocket);
        port_ = o.port_;
    }
    return *this;
}

bool IsIPv4Literal(std::string_view s) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) ++i;
        if (i == start) return false;
        if (i - start > 1 && s[start] == '0') return false;  // no leading zeros
        int v = 0;
        std::from_chars(s.data() + start, s.data() + i, v);
        if (v > 255) return false;
        ++parts;
        if (parts < 4) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
    }
    return i == s.size();
}

}  // namespace ovrin::net
