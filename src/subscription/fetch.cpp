/*
 * Downloads a subscription over its own TCP or TLS connection, using the given HostResolver.
 * fetchSubscription sends the client and device headers, follows redirects through
 * subscriptionDirectGET, and maps transport and HTTP failures to localized messages. It then
 * checks the verification header against the expected code and returns the body with the account
 * expiry ready to show. When the transport fails, the original link's host is recalibrated on the
 * resolver.
 */
#include "subscription/fetch.h"

#include <algorithm>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/strings.h"
#include "locale/locale.h"
#include "net/socket.h"
#include "net/tls.h"
#include "net/url.h"
#include "platform/platform.h"
#include "subscription/account_expire.h"

namespace ovrin::subscription {
namespace {

using namespace std::chrono;

// The code is set at build time. When it is empty, expectedVerifyCode falls back to the
// environment.
constexpr std::string_view kBuildVerifyCode = OVRIN_SUBSCRIPTION_VERIFY_CODE;


Error requestFailed(int status) {
    return Error::New(locale::tr(Format("Subscription request failed (HTTP %d)", status),
                                 Format("订阅请求失败（HTTP %d）", status)));
}

// Only the text is lowercased, so the word must already be lowercase.
bool containsFold(std::string_view text, std::string_view word) {
    return ToLowerASCII(text).find(word) != std::string::npos;
}

}  // namespace

// The default port is dropped whenever it is 80 or 443, whatever the scheme. For example, host
// "::1" with port "8080" gives "Host: [::1]:8080". Caller headers named Host, Accept-Encoding or
// Connection are skipped, and so are empty names and anything with a line break, so the fixed
// headers cannot be overridden.
std::string buildDirectGETRequest(const net::URL& link, std::string_view host, std::string_view port,
                                  const net::HeaderList& headers) {
    std::string target = link.escapedPath();
    if (target.empty()) target = "/";
    if (!link.rawQuery.empty()) target += "?" + link.rawQuery;
    std::string hostHeader(host);
    if (hostHeader.find(':') != std::string::npos) hostHeader = "[" + hostHeader + "]";
    if (!port.empty() && port != "80" && port != "443") hostHeader += ":" + std::string(port);
    std::string out = "GET " + target + " HTTP/1.1\r\n";
    out += "Host: " + hostHeader + "\r\n";
    out += "Accept-Encoding: identity\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : headers) {
        std::string n = Trimmed(name);
        std::string lower = ToLowerASCII(n);
        if (n.empty() || lower == "host" || lower == "accept-encoding" || lower == "connection") continue;
        if (HasLineBreak(name) || HasLineBreak(value)) continue;
        out += n + ": " + value + "\r\n";
    }
    out += "\r\n";
    return out;
}

Result<net::HttpResponse> subscriptionDirectGET(std::string_view rawLink, const net::HeaderList& headers,
                                                const std::shared_ptr<dns::HostResolver>& resolver,
                                                nanoseconds deadline) {
    auto link = net::ParseURL(TrimSpace(rawLink));
    if (!link) return Fail(link.error());
    std::string scheme = ToLowerASCII(link->scheme);
    if (scheme != "http" && scheme != "https") return Fail("unsupported url scheme");
    std::string host = Trimmed(link->hostname());
    if (host.empty()) return Fail("url host is empty");
    std::string portText = link->port();
    uint16_t port = scheme == "https" ? 443 : 80;
    if (!portText.empty()) {
        auto parsed = ParsePort(portText);
        if (!parsed) return Fail(Format("dial tcp: address %s: invalid port", portText));
        port = *parsed;
    }

    // The cancel is released by ScopeExit on every return path.
    auto [ctx, cancel] = Context::Background().withTimeout(deadline);
    ScopeExit release{cancel};

    auto ip = resolver->Resolve(ctx, host);
    if (!ip) return Fail(ip.error());
    // Resolution may use up the whole deadline. Dialing then gets the smaller of the time left and
    // kMaxDialTimeout.
    auto left = ctx.remaining();
    if (!left || *left <= nanoseconds::zero()) return Fail(ErrDeadlineExceeded());
    auto conn = net::DialTCP(ctx, *ip, port, std::min<nanoseconds>(*left, kMaxDialTimeout));
    if (!conn) return Fail(conn.error());
    std::unique_ptr<net::Stream> stream = std::make_unique<net::TcpConn>(std::move(*conn));
    if (scheme == "https") {
        auto tls = net::TLSClient(ctx, std::move(stream), host);
        if (!tls) return Fail(tls.error());
        stream = std::move(*tls);
    }
    // The raw port text from the URL is passed, not the parsed number, so the Host header reflects
    // what the link wrote.
    std::string request = buildDirectGETRequest(*link, host, link->port(), headers);
    if (auto w = stream->writeAll(ctx, request); !w) return Fail(w.error());
    auto msg = net::readDirectHTTPMessage(*stream, ctx, kMaxMessageBytes);
    if (!msg) return Fail(msg.error());
    auto resp = net::parseDirectHTTPResponse(*msg, kMaxBodyBytes);
    if (!resp) {
        // A body over kMaxBodyBytes becomes a message that states the limit.
        if (const auto* big = resp.error().as<net::BodyTooLarge>()) {
            return Fail(Format("subscription too large (>%d bytes)", big->limit));
        }
        return Fail(resp.error());
    }
    return resp;
}

std::string normalizeVerifyCode(std::string_view code) { return ToLowerASCII(TrimSpace(code)); }

std::string expectedVerifyCode() {
    std::string code = normalizeVerifyCode(kBuildVerifyCode);
    if (!code.empty()) return code;
    return normalizeVerifyCode(platform::GetEnv("OVRIN_HTTP_VERIFY_CODE"));
}

// With no expected code, every response passes, even one without the header. Otherwise the header
// is trimmed and lowercased before an exact comparison.
Status validateVerifyHeader(std::string_view value) {
    std::string expected = expectedVerifyCode();
    if (expected.empty()) return {};
    std::string got = normalizeVerifyCode(value);
    if (got.empty()) {
        return Fail(locale::tr("Subscription source verification missing", "订阅来源校验缺失"));
    }
    if (got == expected) return {};
    return Fail(locale::tr("This subscription does not match the current app", "此订阅与当前应用不匹配"));
}

Error subscriptionFetchTimeoutError() {
    return Error::New(locale::tr("Subscription timed out. Try a mobile hotspot or another network.",
                                 "订阅超时。请换手机热点或其他网络后再试。"));
}

// Timeouts are recognised by their type or by their message text. Every other error passes through
// unchanged.
Error mapSubscriptionFetchError(const Error& err) {
    const std::string& text = err.message();
    bool timeout = net::IsTimeout(err) || text.find("i/o timeout") != std::string::npos ||
                   text.find("deadline exceeded") != std::string::npos;
    return timeout ? subscriptionFetchTimeoutError() : err;
}

Error mapSubscriptionHTTPError(int status, std::string_view body) {
    switch (status) {
        case 401:
            return Error::New(locale::tr("Invalid subscription link, please get a new one", "订阅链接无效，请重新获取"));
        case 403:
            // Expiry words are checked before device words, so a body that mentions both reports
            // the account as expired.
            if (body.find("到期") != std::string_view::npos || body.find("过期") != std::string_view::npos ||
                containsFold(body, "expire")) {
                return Error::New(locale::tr("Account expired, please renew", "账号已到期，请续费"));
            }
            if (body.find("设备") != std::string_view::npos || body.find("绑定") != std::string_view::npos ||
                body.find("不匹配") != std::string_view::npos || containsFold(body, "device")) {
                return Error::New(locale::tr("Device mismatch. Reset the account and subscribe again",
                                             "设备不匹配，请重置账号后重新订阅"));
            }
            return requestFailed(status);
        case 429:
            return Error::New(
                locale::tr("Too many refresh requests, please try again later", "刷新太频繁，请稍后再试"));
        default:
            return requestFailed(status);
    }
}

void recalibrateSubscriptionURLHost(std::string_view link, const std::shared_ptr<dns::HostResolver>& resolver) {
    auto u = net::ParseURL(TrimSpace(link));
    if (!u) return;
    std::string host = u->hostname();
    if (host.empty()) return;
    // Only a SerialHostResolver supports recalibration. Other resolvers are left as they are.
    if (auto serial = std::dynamic_pointer_cast<dns::SerialHostResolver>(resolver)) serial->RecalibrateHost(host);
}

Result<FetchedSubscription> fetchSubscription(std::string_view link, std::string_view rawDeviceID,
                                              const std::shared_ptr<dns::HostResolver>& resolver) {
    if (link.empty()) return Fail("url is empty");
    if (!link.starts_with("http://") && !link.starts_with("https://")) {
        return Fail("url must start with http:// or https://");
    }
    std::string deviceID = Trimmed(rawDeviceID);
    if (deviceID.empty()) return Fail("device id is empty");
    std::string version = Trimmed(OVRIN_VERSION_TEXT);
    net::HeaderList headers = {{"User-Agent", "ovrin/" + (version.empty() ? std::string("0") : version)},
                               {"X-Device-Id", deviceID}};

    std::string current(link);
    net::HttpResponse resp;
    // The same headers, including the device id, are sent to every redirect target. Each redirect
    // is followed until kMaxRedirects have been taken; a further 3xx then fails with its status.
    for (int redirects = 0;; ++redirects) {
        auto got = subscriptionDirectGET(current, headers, resolver);
        if (!got) {
            // Recalibrates the host of the original link, not of the redirect being fetched.
            recalibrateSubscriptionURLHost(link, resolver);
            return Fail(mapSubscriptionFetchError(got.error()));
        }
        resp = std::move(*got);
        if (resp.status < 300 || resp.status > 399) break;
        if (redirects == kMaxRedirects) return Fail(requestFailed(resp.status));
        std::string location = Trimmed(net::headerGet(resp.headers, "location"));
        if (location.empty()) return Fail(requestFailed(resp.status));
        auto base = net::ParseURL(current);
        if (!base) return Fail(base.error());
        auto ref = net::ParseURL(location);
        if (!ref) return Fail(ref.error());
        // A relative Location is resolved against the URL just requested.
        current = base->resolveReference(*ref).toString();
    }
    // Any final status outside 2xx, including a 1xx response, is mapped to a user-facing error.
    if (resp.status < 200 || resp.status > 299) return Fail(mapSubscriptionHTTPError(resp.status, resp.body));
    if (auto v = validateVerifyHeader(net::headerGet(resp.headers, "x-subscription-verify")); !v) {
        return Fail(v.error());
    }
    // A missing expiry header gives an empty display string.
    return FetchedSubscription{std::move(resp.body),
                               DisplayAccountExpire(Trimmed(net::headerGet(resp.headers, "x-account-expire")))};
}

}  // namespace ovrin::subscription
