/*
 * Holds the built-in tables the routing sections draw on. Each table is a function-local static,
 * built on its first call and returned by reference for the life of the program. Rule-set groups
 * are fixed tag lists; the suffix tables are copied from the product settings' string_view arrays
 * through toStrings. proxyServiceRuleSets is built from its own list plus streamingRuleSets, so
 * the streaming tags appear in both groups.
 */
#include "config/routing_tables.h"

#include "config/product_settings.h"

namespace ovrin::config {

namespace {

// Copies a product settings array of any length into owned strings, so callers get the same
// std::vector type as the literal tables.
template <size_t N>
std::vector<std::string> toStrings(const std::array<std::string_view, N>& values) {
    return std::vector<std::string>(values.begin(), values.end());
}

}  // namespace

const std::vector<std::string>& cnServiceRuleSets() {
    static const std::vector<std::string> v = {
        "geosite-apple",       "geosite-icloud",   "geosite-tencent",   "geosite-jd",
        "geosite-douyin",      "geosite-kuaishou", "geosite-xiaohongshu", "geosite-bilibili",
        "geosite-pinduoduo",   "geosite-amap",     "geosite-meituan",   "geosite-baidu",
        "geosite-jlc",
    };
    return v;
}

const std::vector<std::string>& streamingRuleSets() {
    static const std::vector<std::string> v = {
        "geosite-disney", "geosite-spotify",      "geosite-hbo",           "geosite-hulu",
        "geosite-primevideo", "geosite-abema",    "geosite-bahamut",       "geosite-dazn",
        "geosite-apple-tvplus", "geosite-discoveryplus", "geosite-fox",    "geosite-cbs",
        "geosite-viu",    "geosite-bbc",
    };
    return v;
}

const std::vector<std::string>& proxyServiceRuleSets() {
    // Built in a lambda so that streamingRuleSets can be appended after the service list at first
    // use; e.g. geosite-snap is followed by geosite-disney.
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out = {
            "geosite-alibaba",   "geosite-google",  "geosite-whatsapp", "geosite-facebook",
            "geosite-twitter",   "geosite-instagram", "geosite-youtube", "geosite-tiktok",
            "geosite-netflix",   "geosite-telegram", "geosite-naver",   "geosite-zoom",
            "geosite-linkedin",  "geosite-kakao",   "geosite-snap",
        };
        out.insert(out.end(), streamingRuleSets().begin(), streamingRuleSets().end());
        return out;
    }();
    return v;
}

// directPathOrMatchRules uses this pair together; routeRules tests each member on its own.
const std::vector<std::string>& cnRuleSets() {
    static const std::vector<std::string> v = {"geosite-cn", "geoip-cn"};
    return v;
}

// directPathOrMatchRules also checks these, so QUIC to private rule-set destinations is not
// rejected.
const std::vector<std::string>& privateRuleSets() {
    static const std::vector<std::string> v = {"geosite-private", "geoip-private"};
    return v;
}

const std::vector<std::string>& directShoppingSuffixes() {
    static const std::vector<std::string> v = toStrings(product::directShoppingSuffixes);
    return v;
}

const std::vector<std::string>& proxyDomainSuffixes() {
    static const std::vector<std::string> v = toStrings(product::proxyDomainSuffixes);
    return v;
}

const std::vector<std::string>& cnDomainSuffixes() {
    static const std::vector<std::string> v = toStrings(product::cnDomainSuffixes);
    return v;
}

const std::vector<std::string>& directExtraSuffixes() {
    static const std::vector<std::string> v = toStrings(product::directExtraSuffixes);
    return v;
}

const std::vector<std::string>& publicDoHHosts() {
    static const std::vector<std::string> v = toStrings(product::publicDoHHosts);
    return v;
}

// Includes the address of the node DNS server in dnsServers, which routeRules sends direct through
// this list.
const std::vector<std::string>& cnPublicDNSCIDRs() {
    static const std::vector<std::string> v = {
        "119.29.29.29/32", "223.5.5.5/32",       "223.6.6.6/32",
        "1.12.12.12/32",   "114.114.114.114/32", "180.76.76.76/32",
    };
    return v;
}

// Each case spelling is its own entry; nothing in these tables folds case.
const std::vector<std::string>& remoteDesktopProcessNames() {
    static const std::vector<std::string> v = {
        "RustDesk.exe",        "rustdesk.exe",        "ToDesk.exe",         "todesk.exe",
        "ToDesk_Lite.exe",     "todesk_lite.exe",     "Todesk_Lite.exe",    "ToDesk_Service.exe",
        "todesk_service.exe",  "TodeskService.exe",   "awesun_guard.exe",   "AweSun.exe",
        "AweSunService.exe",   "RayLink.exe",         "RayLinkClient.exe",  "AnyDesk.exe",
        "anydesk.exe",         "UltraViewer_Desktop.exe", "UltraViewer_Service.exe",
    };
    return v;
}

const std::vector<std::string>& publicDoHCIDRs() {
    // Includes the address dnsServers uses for DNS over HTTPS when local recursion is off.
    static const std::vector<std::string> v = {
        "1.1.1.1/32",   "1.0.0.1/32",         "8.8.8.8/32",       "8.8.4.4/32",
        "9.9.9.9/32",   "149.112.112.112/32", "162.159.36.1/32",  "162.159.46.1/32",
    };
    return v;
}

}  // namespace ovrin::config
