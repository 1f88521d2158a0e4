// The system's socket headers and the address helpers both socket
// implementations share. Private to the socket facade.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ovrin::net::detail {

// Winsock's once-per-process start; nothing elsewhere. Defined by the
// platform's socket file.
void startSockets();
// The text of a getaddrinfo failure code. Defined by the platform's socket file.
std::string lookupErrorText(int code);

// Fills a socket address from a numeric address; false when not numeric.
bool makeAddress(std::string_view ip, uint16_t port, sockaddr_storage& ss, socklen_t& len);
std::pair<std::string, uint16_t> addressText(const sockaddr_storage& ss);

}  // namespace ovrin::net::detail
