// Downloading the subscription profile over the program's own HTTP/1.1
// connection: the host resolved by the node-host resolver, TCP dialled
// straight to it, TLS for https, one GET with "Connection: close", up to
// five redirects, each request under its own 10 s deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "dns/node_resolver.h"
#include "net/http_message.h"
#include "net/url.h"

namespace ovrin::subscription {

constexpr std::chrono::seconds kRequestDeadline{10};
constexpr std::chrono::seconds kMaxDialTimeout{5};
constexpr size_t kMaxMessageBytes = 8454144;
constexpr size_t kMaxBodyBytes = 8388608;
constexpr int kMaxRedirects = 5;

struct FetchedSubscription {
    std::string profile;
    std::string accountExpire;  // for display; may be empty
};

// The profile and the expiry text for `link`, sent with `deviceID`.
Result<FetchedSubscription> fetchSubscription(
    std::string_view link, std::string_view deviceID,
    const std::shared_ptr<dns::HostResolver>& resolver = dns::PackageHostResolver());

// One request and response.
Result<net::HttpResponse> subscriptionDirectGET(std::string_view link, const net::HeaderList& headers,
                                                const std::shared_ptr<dns::HostResolver>& resolver,
                                                std::chrono::nanoseconds deadline = kRequestDeadline);

// The request text: GET of the escaped path and raw query, Host (with the
// port unless it is empty, 80 or 443), Accept-Encoding: identity,
// Connection: close, then the caller's headers that are safe to send.
std::string buildDirectGETRequest(const net::URL& link, std::string_view host, std::string_view port,
                                  const net::HeaderList& headers);

// The build-time code, else OVRIN_HTTP_VERIFY_CODE; trimmed, lower-cased.
std::string expectedVerifyCode();
std::string normalizeVerifyCode(std::string_view code);
// Checks the X-Subscription-Verify value against the expected code.
Status validateVerifyHeader(std::string_view value);

// Time-outs become the bilingual timed-out text; other errors pass unchanged.
Error mapSubscriptionFetchError(const Error& err);
Error subscriptionFetchTimeoutError();
// The bilingual text for a failed status, reading the body for 403.
Error mapSubscriptionHTTPError(int status, std::string_view body);

// After a failed fetch: refreshes the subscription host's cached address in
// the background when the resolver is the program's own.
void recalibrateSubscriptionURLHost(std::string_view link, const std::shared_ptr<dns::HostResolver>& resolver);

}  // namespace ovrin::subscription
