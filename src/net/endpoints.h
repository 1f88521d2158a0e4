// The product's public endpoints, in one place: the two public UDP
// resolvers, the rule-set download base, the latency test URL and the two
// shortcut pages. Development and test builds (OVRIN_DEV_ENDPOINTS) may
// point them at loopback stand-ins with SetDevEndpoints; a release build
// does not compile that seam in.
#pragma once

#include <cstdint>
#include <string>

namespace ovrin::net {

struct PublicEndpoints {
    std::string aliResolverIP = "223.5.5.5";
    uint16_t aliResolverPort = 53;
    std::string tencentResolverIP = "119.29.29.29";
    uint16_t tencentResolverPort = 53;
    // Rule sets are fetched from <base>/SagerNet/sing-geoip/rule-set/<file> and
    // <base>/SagerNet/sing-geosite/rule-set/<file>.
    std::string ruleSetBaseURL = "https://raw.githubusercontent.com";
    std::string latencyTestURL = "https://www.gstatic.com/generate_204";
    std::string whatsAppPageURL = "https://web.whatsapp.com/";
    std::string googlePageURL = "https://www.google.com/ncr";
};

// The endpoints in force (the product's own unless a dev build replaced them).
PublicEndpoints Endpoints();

#if OVRIN_DEV_ENDPOINTS
// Development and test builds only: replaces the endpoints process-wide.
void SetDevEndpoints(const PublicEndpoints& endpoints);
#endif

}  // namespace ovrin::net
