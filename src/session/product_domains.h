// Domains of the built-in proxy bypass list: the product's own web services
// and the Chinese services and remote-desktop tools that must not go
// through the proxy.
#pragma once

#include <array>
#include <string_view>

namespace ovrin::session {

// The product's own three web services.
inline constexpr std::array<std::string_view, 3> kOwnServiceDomains = {
    "ovrin.net", "ovrin.app", "ovrinvpn.com"};

}  // namespace ovrin::session
