// A plain-HTTP client exchange: one request on a fresh connection with
// "Connection: close", the whole response read and decoded.
//
// Use (e.g. a control API on loopback):
//   net::HttpExchangeRequest req{.method = "PUT", .url = "http://127.0.0.1:9090/proxies/x",
//                                .headers = {{"Authorization", "Bearer s"}}, .body = json};
//   auto resp = net::PlainHTTPExchange(ctx, req);   // Result<HttpResponse>
// The URL's host must be an IP literal unless a resolver is given. For a
// Stream you already hold (TLS, proxy tunnel), use buildHTTPRequest +
// httpRoundTrip.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_message.h"
#include "net/url.h"

namespace ovrin::net {

constexpr size_t kDefaultMaxMessage = 8454144;
constexpr size_t kDefaultMaxBody = 8388608;
constexpr std::chrono::seconds kMaxDialTimeout{5};

// Turns a host name into a numeric address under the context.
using ResolveFn = std::function<Result<std::string>(const Context&, std::string_view host)>;

struct HttpExchangeRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;  // Host, Connection and Content-Length are written by the client
    std::string body;
    size_t maxMessage = kDefaultMaxMessage;
    size_t maxBody = kDefaultMaxBody;
};

// The request text: request line with `target`, Host, the caller's headers
// (those holding CR/LF or naming Host/Connection/Content-Length are
// dropped), "Connection: close", Content-Length when there is a body or the
// method sends one.
std::string buildHTTPRequest(std::string_view method, std::string_view target, std::string_view hostHeader,
                             const HeaderList& headers, std::string_view body);

// "host" or "host:port" for the Host header: the port only when it is not
// the scheme's default; IPv6 literals in brackets.
std::string hostHeaderValue(std::string_view hostname, std::string_view port, std::string_view scheme);

// Writes `request` in one write and reads and parses the response.
Result<HttpResponse> httpRoundTrip(Stream& conn, const Context& ctx, std::string_view request,
                                   size_t maxMessage, size_t maxBody);

// The default resolver: accepts IP literals only.
Result<std::string> ResolveIPLiteralOnly(const Context& ctx, std::string_view host);

// One plain "http://" exchange on a fresh TCP connection.
Result<HttpResponse> PlainHTTPExchange(const Context& ctx, const HttpExchangeRequest& req,
                                       const ResolveFn& resolve = ResolveIPLiteralOnly);

}  // namespace ovrin::net
