// The loopback addresses of a running session, fixed by the product: the
// core's mixed (HTTP and SOCKS) inbound, which the system proxy points at,
// and the core's Clash-compatible control API. The configuration builder
// writes them into the core's configuration; session control and the port
// reclaim use them. Their one home: change a port here and in the texts
// beside it.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovrin {

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr uint16_t kMixedPort = 7890;
inline constexpr uint16_t kControlAPIPort = 9090;

// "host:port" of the mixed inbound: the system proxy's server value.
inline constexpr std::string_view kProxyServer = "127.0.0.1:7890";
// "host:port" of the control API: the core's external_controller.
inline constexpr std::string_view kControlAPIAddress = "127.0.0.1:9090";
inline constexpr std::string_view kClashAPIBaseURL = "http://127.0.0.1:9090";

}  // namespace ovrin
