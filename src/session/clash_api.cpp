/*
 * Talks HTTP to a proxy core's control API. exchange builds each request with an optional JSON
 * content type and bearer secret. doRequest adds a per-call timeout and turns non-2xx replies and
 * malformed JSON into errors. The ClashAPI methods on top poll for readiness, select a group's
 * proxy, read each proxy's latest delay and run group latency tests. Path segments and query
 * values are percent-escaped before joining BaseURL, and parseRFC3339 turns history timestamps
 * into system_clock time points.
 */
#include "session/clash_api.h"

#include <cctype>
#include <charconv>
#include <map>

#include "base/format.h"
#include "base/log_sink.h"
#include "base/strings.h"
#include "net/endpoints.h"
#include "net/http_exchange.h"

namespace ovrin::session {

using nlohmann::json;

namespace {

// Upper bound for each doRequest call; clashClientTimeout picks a shorter value only when the
// caller's deadline is nearer.
constexpr Duration kMaxClientTimeout = 8s;
constexpr Duration kReadyPollInterval = 40ms;
constexpr int kDefaultGroupDelayTimeoutMs = 12000;

// Known codes get their reason phrase and others only the number: 404 gives "404 Not Found", 418
// gives "418".
std::string statusText(int code) {
    static const std::map<int, const char*> texts = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
        {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"}, {413, "Request Entity Too Large"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    auto it = texts.find(code);
    return it == texts.end() ? std::to_string(code) : Format("%d %s", code, it->second);
}

// Two uppercase hex digits from the high and low nibble: '/' (0x2F) becomes "%2F".
std::string percentEncoded(unsigned char c) {
    static const char* digits = "0123456789ABCDEF";
    return {'%', digits[c >> 4], digits[c & 15]};
}

bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// One path segment: everything but the unreserved characters and the
// sub-delimiters a segment may hold is escaped (also "/" and "?").
std::string escapePathSegment(std::string_view s) {
    // Example: "A/B C?" becomes "A%2FB%20C%3F" while "a:b@c" stays as is, so a group name cannot
    // add path levels or a query.
    std::string out;
    for (unsigned char c : s) {
        if (unreserved(c) || std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += percentEncoded(c);
        }
    }
    return out;
}

// Form-style query value: blanks become "+".
std::string escapeQueryValue(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        // A literal "+" is not unreserved and becomes "%2B", so it is not read back as a blank: "a
        // b+c&d" becomes "a+b%2Bc%26d".
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += percentEncoded(c);
        }
    }
    return out;
}

Result<net::HttpResponse> exchange(const Context& ctx, std::string_view method, std::string url, std::string_view secret,
                                   std::string body, bool jsonBody) {
    net::HttpExchangeRequest req;
    req.method = std::string(method);
    req.url = std::move(url);
    // The JSON content type is sent only with a body, and an empty secret sends no Authorization
    // header at all.
    if (jsonBody) req.headers.push_back({"Content-Type", "application/json"});
    if (!secret.empty()) req.headers.push_back({"Authorization", "Bearer " + std::string(secret)});
    req.body = std::move(body);
    return net::PlainHTTPExchange(ctx, req);
}

}  // namespace

Duration clashClientTimeout(const Context& ctx) {
    auto left = ctx.remaining();
    // With 3 s left the timeout is 3 s; with no deadline, 20 s left or a deadline already passed,
    // it is 8 s.
    if (left && *left > Duration::zero() && *left < kMaxClientTimeout) return *left;
    return kMaxClientTimeout;
}

Status ClashAPI::doRequest(const Context& ctx, std::string_view method, std::string_view path, const json* body,
                           json* dest) const {
    std::string payload;
    if (body) {
        try {
            // dump can throw on invalid UTF-8 inside strings; that becomes an error instead of an
            // exception.
            payload = body->dump();
        } catch (const json::exception& e) {
            return Fail(Format("encode request: %s", e.what()));
        }
    }
    auto [reqCtx, cancel] = ctx.withTimeout(clashClientTimeout(ctx));
    // A non-null body also selects the JSON content type; the secret is trimmed, so a secret of
    // only blanks sends no header.
    auto resp = exchange(reqCtx, method, BaseURL + std::string(path), Trimmed(Secret), std::move(payload), body != nullptr);
    // The timer is released right after the exchange, since nothing later uses reqCtx.
    cancel();
    if (!resp) return Fail(resp.error());
    if (resp->status >= 200 && resp->status <= 299) {
        if (!dest) return {};
        // Parsing with exceptions off, so invalid JSON yields a discarded value instead of a
        // throw.
        json parsed = json::parse(resp->body, nullptr, false);
        if (parsed.is_discarded()) return Fail(Format("clash api %s %s: invalid JSON reply", method, path));
        *dest = std::move(parsed);
        return {};
    }
    // At most 1024 bytes of the reply body, trimmed, are quoted in the error; an empty body gives
    // just the status.
    std::string text = Trimmed(std::string_view(resp->body).substr(0, 1024));
    if (!text.empty()) return Fail(Format("clash api %s %s: %s (%s)", method, path, statusText(resp->status), text));
    return Fail(Format("clash api %s %s: %s", method, path, statusText(resp->status)));
}

Status ClashAPI::WaitReady(const Context& ctx) const {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        json version;
        // Any failure, including a non-object reply, just means not ready yet; the loop retries
        // until the context ends.
        if (doRequest(ctx, "GET", "/version", nullptr, &version) && version.is_object()) return {};
        // The schedule advances from the first attempt in 40 ms steps. After a request slower than
        // 40 ms there is no sleep, and attempts run back to back until the schedule catches up.
        next += kReadyPollInterval;
        auto wait = next - std::chrono::steady_clock::now();
        if (wait > Duration::zero()) ctx.sleepFor(std::chrono::duration_cast<Duration>(wait));
        // This is checked after the sleep, so no further attempt is made once the context has
        // ended; the error wraps the context's own error.
        if (ctx.done()) return Fail(Errorf("clash api not ready: %w", *ctx.err()));
    }
}

Status ClashAPI::SelectProxy(const Context& ctx, std::string_view group, std::string_view name) const {
    json body = {{"name", std::string(name)}};
    // Example: group "My Group" gives PUT /proxies/My%20Group with body {"name": name}.
    return doRequest(ctx, "PUT", "/proxies/" + escapePathSegment(group), &body, nullptr);
}

Result<std::map<std::string, ProxyHistory>> ClashAPI::ProxyHistories(const Context& ctx) const {
    json reply;
    if (auto st = doRequest(ctx, "GET", "/proxies", nullptr, &reply); !st) return Fail(st.error());
    std::map<std::string, ProxyHistory> out;
    // A non-object reply fails, but an object without a "proxies" object gives an empty map.
    if (!reply.is_object()) return Fail("clash api GET /proxies: reply is not an object");
    auto proxies = reply.find("proxies");
    if (proxies == reply.end() || !proxies->is_object()) return out;
    for (const auto& [name, proxy] : proxies->items()) {
        if (!proxy.is_object()) continue;
        auto history = proxy.find("history");
        // Only the last history entry counts. Proxies with no history, or whose last delay is
        // missing, not an integer or not positive, are left out of the map.
        if (history == proxy.end() || !history->is_array() || history->empty()) continue;
        const json& last = history->back();
        if (!last.is_object()) continue;
        auto delay = last.find("delay");
        if (delay == last.end() || !delay->is_number_integer() || delay->get<long long>() <= 0) continue;
        ProxyHistory h;
        // Delays beyond INT32_MAX are clamped to it before the narrowing cast.
        h.Delay = static_cast<int>(std::min<long long>(delay->get<long long>(), INT32_MAX));
        if (auto t = last.find("time"); t != last.end() && t->is_string()) {
            // A missing or unparsable time leaves Time as ProxyHistory default-constructs it.
            if (auto when = parseRFC3339(t->get<std::string>())) h.Time = *when;
        }
        out[name] = h;
    }
    return out;
}

Result<std::map<std::string, int>> ClashAPI::GroupDelay(const Context& ctx, std::string_view group, std::string_view testURL,
                                                        int timeoutMs) const {
    // Zero or negative asks for the default 12000 ms.
    if (timeoutMs <= 0) timeoutMs = kDefaultGroupDelayTimeoutMs;
    // The table holds the one public address; development builds point it at loopback.
    std::string url = testURL.empty() ? net::Endpoints().latencyTestURL : std::string(testURL);
    // The test URL is escaped as a query value and the group as a path segment; the timeout is
    // sent to the server in milliseconds.
    std::string address = Format("%s/group/%s/delay?timeout=%d&url=%s", BaseURL, escapePathSegment(group), timeoutMs,
                                 escapeQueryValue(url));
    // The client waits 2 s beyond the server-side timeout (14 s for the default) and, unlike
    // doRequest, is not capped at 8 s. int64_t keeps timeoutMs + 2000 from overflowing int.
    auto [reqCtx, cancel] = ctx.withTimeout(std::chrono::milliseconds(int64_t{timeoutMs} + 2000));
    auto resp = exchange(reqCtx, "GET", address, Trimmed(Secret), "", false);
    cancel();
    if (!resp) return Fail(resp.error());
    // 404 gets its own message, apart from the other failures.
    if (resp->status == 404) return Fail("group delay not supported");
    if (resp->status < 200 || resp->status > 299)
        return Fail(Format("group delay: %s %s", statusText(resp->status), Trimmed(std::string_view(resp->body).substr(0, 512))));
    json reply = json::parse(resp->body, nullptr, false);
    if (reply.is_discarded()) return Fail("group delay: invalid JSON reply");
    std::map<std::string, int> out;
    // A JSON null reply means no results and gives an empty map.
    if (reply.is_null()) return out;
    if (!reply.is_object()) return Fail("group delay: reply is not an object");
    for (const auto& [name, delay] : reply.items()) {
        // One non-integer delay fails the whole result rather than being skipped.
        if (!delay.is_number_integer()) return Fail(Format("group delay: delay of %q is not an integer", name));
        out[name] = static_cast<int>(delay.get<long long>());
    }
    return out;
}

void flushDNSCacheWithSecret(std::string_view secret) {
    std::string s = Trimmed(secret);
    // A blank secret skips the request entirely.
    if (s.empty()) return;
    // The call has its own 2 s deadline from a background context, not tied to any caller, and
    // failures are only logged.
    auto [ctx, cancel] = Context::Background().withTimeout(2s);
    ClashAPI api{std::string(kClashAPIBaseURL), s};
    if (auto st = api.doRequest(ctx, "POST", "/cache/dns/flush", nullptr, nullptr); !st) {
        Logf("dns cache flush: %v", st.error());
        return;
    }
    Logf("dns cache flush ok");
}

// Fixed-position parse: characters 0-18 must be the date and time, and 20 is the shortest accepted
// length, as in "YYYY-MM-DDThh:mm:ssZ"; lowercase "t" and "z" are accepted.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view t) {
    // date "T" time [fraction] ("Z" | ("+"|"-") hh:mm)
    auto num = [&](size_t pos, size_t len, int& out) {
        if (pos + len > t.size()) return false;
        // from_chars must consume exactly len characters, so "2x" or a short field fails.
        auto [end, ec] = std::from_chars(t.data() + pos, t.data() + pos + len, out);
        return ec == std::errc() && end == t.data() + pos + len;
    };
    int year, month, day, hour, minute, second;
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    if (!num(0, 4, year) || !num(5, 2, month) || !num(8, 2, day) || !num(11, 2, hour) || !num(14, 2, minute) ||
        !num(17, 2, second))
        return std::nullopt;
    // Second 60 is accepted and simply adds to the minute, so 23:59:60 lands on 00:00:00 of the
    // next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    size_t pos = 19;
    std::chrono::nanoseconds fraction{0};
    if (pos < t.size() && t[pos] == '.') {
        size_t start = ++pos;
        long long scale = 1000000000;
        long long value = 0;
        while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) {
            // Digits past the ninth are consumed but ignored: ".5" gives value 5 with scale
            // 100000000, i.e. 500 ms, and ".1234567891" gives 123456789 ns.
            if (pos - start < 9) {
                value = value * 10 + (t[pos] - '0');
                scale /= 10;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        fraction = std::chrono::nanoseconds(value * scale);
    }
    std::chrono::minutes offset{0};
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        int oh, om;
        // The offset must end the string exactly: "+hh:mm" and nothing after it.
        if (pos + 6 != t.size() || t[pos + 3] != ':' || !num(pos + 1, 2, oh) || !num(pos + 4, 2, om)) return std::nullopt;
        offset = std::chrono::hours(oh) + std::chrono::minutes(om);
        if (t[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                    std::chrono::day(static_cast<unsigned>(day))};
    // Rejects days the month does not have, such as February 30, or February 29 outside leap
    // years.
    if (!ymd.ok()) return std::nullopt;
    // The offset is subtracted to reach UTC: 10:00:00+02:00 becomes 08:00:00Z.
    auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
              std::chrono::seconds(second) + fraction - offset;
    // The cast is to the system clock's precision, which may drop fraction digits finer than it.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(tp);
}

}  // namespace ovrin::session
