// Product settings: values the product chooses for itself and keeps in one
// place. Each block is one area's settings; add new blocks, keep them apart.
#pragma once

#include <array>
#include <string_view>

namespace ovrin::config::product {

// ---------------------------------------------------------------------------
// Routing: domain suffix tables of the rule-mode decisions.
// ---------------------------------------------------------------------------

// Alibaba's retail marketplace, wholesale marketplace and brand mall: always
// direct, ahead of the proxy services (some share Alibaba infrastructure).
inline constexpr std::array<std::string_view, 3> directShoppingSuffixes = {
    "taobao.com",
    "1688.com",
    "tmall.com",
};

// Alibaba's international trade site and LinkedIn's China domain: served from
// abroad, so they go through the node although they look Chinese.
inline constexpr std::array<std::string_view, 2> proxyDomainSuffixes = {
    "alibaba.com",
    "linkedin.cn",
};

// China's country-code top-level domain and its commercial second level.
inline constexpr std::array<std::string_view, 2> cnDomainSuffixes = {
    "cn",
    "com.cn",
};

// Always direct in rule mode: Amazon's China store, the product's own site,
// and Chinese merchant-catalogue, wholesale and app services that the rule
// sets do not cover.
inline constexpr std::array<std::string_view, 8> directExtraSuffixes = {
    "amazon.cn",
    "ovrin.com",
    "made-in-china.com",
    "hc360.com",
    "yiwugo.com",
    "chinagoods.com",
    "alipay.com",
    "dingtalk.com",
};

// DoH host names of Cloudflare (two names), Google and Quad9; rejected when
// the node runs its own resolver so that programs cannot bypass it.
inline constexpr std::array<std::string_view, 4> publicDoHHosts = {
    "cloudflare-dns.com",
    "one.one.one.one",
    "dns.google",
    "dns.quad9.net",
};

// The host name of Google's public DoH service at 8.8.8.8.
inline constexpr std::string_view googleDoHHost = "dns.google";

}  // namespace ovrin::config::product
