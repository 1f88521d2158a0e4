// Address conversion and name lookup, the same over Winsock and BSD sockets.
#include "net/socket_address.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "net/socket.h"

namespace ovrin::net {

namespace detail {

bool makeAddress(std::string_view ip, uint16_t port, sockaddr_storage& ss, socklen_t& len) {
    std::string text(ip);
    std::memset(&ss, 0, sizeof ss);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    if (IsIPv4Literal(ip) && ::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (text.find(':') != std::string::npos && ::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Any family other than AF_INET is read as IPv6. The port comes back in host order, so a socket
// bound to 8080 yields 8080.
std::pair<std::string, uint16_t> addressText(const sockaddr_storage& ss) {
    // Older Winsock headers declare inet_ntop with a non-const source.
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, const_cast<in_addr*>(&v4->sin_addr), buf, sizeof buf);
        return {buf, ntohs(v4->sin_port)};
    }
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, const_cast<in6_addr*>(&v6->sin6_addr), buf, sizeof buf);
    return {buf, ntohs(v6->sin6_port)};
}

}  // namespace detail

// The SOCK_STREAM hint keeps the resolver from listing each address once per socket type. The find
// check still drops repeats and keeps first-seen order. Only sizeof(sockaddr_in) is copied,
// because the loop keeps AF_INET entries alone.
Result<std::vector<std::string>> LookupIPv4Blocking(std::string_view host) {
    detail::startSockets();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string name(host);
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) return Fail(Format("lookup %s: %s", host, detail::lookupErrorText(rc)));
    std::vector<std::string> out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ai_addr, sizeof(sockaddr_in));
        std::string ip = detail::addressText(ss).first;
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    ::freeaddrinfo(list);
    return out;
}

bool IsIPLiteral(std::string_view s) { return !CanonicalIP(s).empty(); }

// Dotted IPv4 text that passes IsIPv4Literal has no leading zeros and is returned unchanged. IPv6
// text is parsed and printed back by inet_ntop, so "0:0::1" becomes "::1". Winsock is started
// before inet_pton runs.
std::string CanonicalIP(std::string_view s) {
    if (IsIPv4Literal(s)) return std::string(s);
    detail::startSockets();
    std::string text(s);
    in6_addr a6{};
    if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return {};
    char buf[INET6_ADDRSTRLEN] = {};
    // An IPv4 address written in IPv6 form is that IPv4 address.
    static constexpr uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&a6);
    if (std::memcmp(bytes, kV4MappedPrefix, sizeof kV4MappedPrefix) == 0) {
        ::inet_ntop(AF_INET, bytes + 12, buf, sizeof buf);
        return buf;
    }
    ::inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    return buf;
}

}  // namespace ovrin::net
