// Development and test builds only (OVRIN_DEV_ENDPOINTS): the loopback
// stand-ins for the public endpoints come from "dev-endpoints.json" beside
// the executable. A file keeps them out of the environment, which Wine does
// not pass through reliably. A release build compiles none of this.
//
//   {"ali_resolver": "127.0.0.1:15353", "tencent_resolver": "127.0.0.1:15354",
//    "rule_set_base": "http://127.0.0.1:18081",
//    "latency_url": "http://127.0.0.1:18082/generate_204",
//    "whatsapp_page": "...", "google_page": "..."}
//
// Every key is optional; a key left out keeps the product's own endpoint.
#pragma once

#if OVRIN_DEV_ENDPOINTS

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/endpoints.h"

namespace ovrin::net {

inline constexpr std::string_view kDevEndpointsFileName = "dev-endpoints.json";

// The endpoints the text describes, over the product's own. An unknown key,
// a value of the wrong type, a resolver that is not an IPv4 address with a
// port, or a link that is not http(s) is refused with the key named.
Result<PublicEndpoints> ParseDevEndpoints(std::string_view text);

// Reads the file and makes its endpoints the process's. A missing file
// changes nothing and answers false; a damaged one changes nothing and
// answers the error.
Result<bool> LoadDevEndpointsFile(const std::string& path);

}  // namespace ovrin::net

#endif
