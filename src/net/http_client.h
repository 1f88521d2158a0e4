// A small HTTP/1.1 client for file downloads (the rule sets): a GET on a
// fresh connection per request, redirects followed (at most ten), one
// time-out for the whole exchange and body, a
// proxy from the standard environment variables (plain requests through an
// http proxy, CONNECT tunnels for https), TLS with the system roots.
//
// Use:
//   net::HTTPClient client{.timeout = 45s, .resolve = lookupFn, .maxBody = 64 << 20};
//   auto resp = client.get(ctx, "https://host/path");   // Result<HttpResponse>
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_exchange.h"
#include "net/http_message.h"
#include "net/url.h"

namespace ovrin::net {

using GetEnvFn = std::function<std::string(std::string_view name)>;

// The proxy for `target` from HTTPS_PROXY/https_proxy (https targets) or
// HTTP_PROXY/http_proxy (http targets), upper case first, unless NO_PROXY/
// no_proxy names the host ("*", a host, a ".domain" or "domain" suffix, with
// an optional port) or the host is localhost or a loopback address. A value
// without a scheme means http://. nullopt: connect directly.
Result<std::optional<URL>> ProxyForURL(const URL& target, const GetEnvFn& getenv);

struct HTTPClient {
    std::chrono::nanoseconds timeout = std::chrono::seconds(45);
    ResolveFn resolve = ResolveIPLiteralOnly;
    size_t maxBody = kDefaultMaxBody;
    size_t maxHeaderBytes = 64 * 1024;
    GetEnvFn getenv;  // empty: the process environment

    static constexpr int kMaxRedirects = 10;

    Result<HttpResponse> get(const Context& ctx, std::string_view url) const;

private:
    Result<HttpResponse> getOnce(const Context& ctx, const URL& target) const;
};

}  // namespace ovrin::net
