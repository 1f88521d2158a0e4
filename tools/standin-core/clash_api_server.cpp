/*
 * Serves the Clash-style control API over HTTP. serve accepts connections and gives each one a
 * detached thread that reads a single request under a time and size limit, turns read errors into
 * status codes, writes the reply and then drains the connection. handle checks the bearer secret,
 * splits the target into decoded path segments and query values, and routes the request to
 * proxies, selectProxy or groupDelay. groupDelay measures group members on worker threads and
 * calls record, which writes into history_ under historyMu_; proxies reads the same history under
 * that lock.
 */
#include "clash_api_server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "net/url.h"

namespace standin {

using nlohmann::json;
using ovrin::Context;
using ovrin::Format;
using namespace std::chrono_literals;

namespace {

// kMaxRequest caps the size of a request read by readHTTPRequest. kLingerTime bounds both writing
// the reply and draining afterwards, kMaxLingerBytes caps how much is drained, and kHistoryLength
// is how many delay records are kept per proxy.
constexpr size_t kMaxRequest = 64 * 1024;
constexpr auto kRequestTimeout = 30s;
constexpr auto kLingerTime = 2s;
constexpr size_t kMaxLingerBytes = 8 * 1024 * 1024;
constexpr size_t kHistoryLength = 10;

ApiReply message(int status, std::string reason, std::string_view text) {
    return {status, std::move(reason), json{{"message", text}}.dump()};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; '+' is a blank in query values.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
    // Returns nullopt when a '%' is not followed by two hex digits. For example, "a%20b" becomes
    // "a b", and "a+b" becomes "a b" only when plusIsSpace is set, as it is for query keys and
    // values.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (s[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
    // Formats the time in UTC to the second, then adds a three-digit millisecond fraction and a
    // "Z".
    auto secs = std::chrono::floor<std::chrono::seconds>(t);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
    std::time_t tt = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    return std::string(buf) + fraction + "Z";
}

std::string replyText(const ApiReply& r) {
    // Every reply closes the connection, and the JSON content type is only sent when there is a
    // body.
    ovrin::net::HeaderList headers = {{"Connection", "close"}};
    if (!r.body.empty()) headers.push_back({"Content-Type", "application/json"});
    return ovrin::net::formatHTTPResponse(r.status, r.reason, headers, r.body);
}

}  // namespace

void ClashAPIServer::serve(ovrin::net::TcpListener& listener) {
    for (;;) {
        auto conn = listener.accept(Context::Background());
        if (!conn) {
            // On an accept failure the loop waits 100 ms before trying again, so a persistent
            // error does not make it spin.
            std::fprintf(stderr, "ERROR clash-api: accept: %s\n", conn.error().message().c_str());
            std::this_thread::sleep_for(100ms);
            continue;
        }
        // The thread keeps the connection and this; it is detached, so the server object has to
        // stay alive while any connection is still being handled.
        std::thread([this, c = std::move(*conn)]() mutable {
            auto [ctx, cancel] = Context::Background().withTimeout(kRequestTimeout);
            auto req = ovrin::net::readHTTPRequest(c, ctx, kMaxRequest);
            ApiReply reply;
            if (req) {
                reply = handle(*req);
            } else if (req.error().is(ovrin::net::ErrResponseTooLarge()) || req.error().as<ovrin::net::BodyTooLarge>()) {
                reply = message(413, "Request Entity Too Large", "request too large");
            } else if (req.error().is(ovrin::net::ErrEOF())) {
                return;  // the client went away without a request
            } else if (ovrin::net::IsTimeout(req.error())) {
                reply = message(408, "Request Timeout", "request timeout");
            } else {
                reply = message(400, "Bad Request", "malformed request");
            }
            auto [replyCtx, replyCancel] = Context::Background().withTimeout(kLingerTime);
            (void)c.writeAll(replyCtx, replyText(reply));
            // Read what the client still sends (say, the rest of a body too
            // large to take) so that closing does not reset the connection
            // before the client has read the reply.
            c.shutdownWrite();
            char sink[16384];
            for (size_t total = 0; total < kMaxLingerBytes;) {
                auto got = c.read(replyCtx, sink, sizeof sink);
                if (!got) break;
                total += *got;
            }
        }).detach();
    }
}

ApiReply ClashAPIServer::handle(const ovrin::net::HttpRequest& req) {
    // The check only applies when a secret is configured, and the header must equal exactly
    // "Bearer " followed by the secret.
    if (!cfg_.secret.empty() && ovrin::net::headerGet(req.headers, "authorization") != "Bearer " + cfg_.secret)
        return message(401, "Unauthorized", "Unauthorized");

    std::string_view target = req.target;
    // The target is split at the first '?'. For example, "/group/a%20b/delay?url=x&timeout=500"
    // gives the segments [group, a b, delay] and the query {url: x, timeout: 500}.
    std::string_view rawPath = target.substr(0, target.find('?'));
    std::string_view rawQuery = rawPath.size() < target.size() ? target.substr(rawPath.size() + 1) : "";
    std::vector<std::string> segments;
    for (const std::string& seg : ovrin::Split(rawPath, '/')) {
        // Empty segments are skipped, so "//proxies/" is routed the same way as "/proxies".
        if (seg.empty()) continue;
        auto decoded = unescape(seg, false);
        if (!decoded) return message(400, "Bad Request", "malformed path");
        segments.push_back(*decoded);
    }
    std::map<std::string, std::string> query;
    for (const std::string& pair : ovrin::Split(rawQuery, '&')) {
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        auto key = unescape(pair.substr(0, eq), true);
        auto value = unescape(eq == std::string::npos ? "" : pair.substr(eq + 1), true);
        if (!key || !value) return message(400, "Bad Request", "malformed query");
        // When a key is repeated, its last value wins; a pair without '=' gets an empty value.
        query[*key] = *value;
    }

    auto methodNotAllowed = [] { return message(405, "Method Not Allowed", "method not allowed"); };
    if (segments.size() == 1 && segments[0] == "version") {
        if (req.method != "GET") return methodNotAllowed();
        return {200, "OK", json{{"version", "sing-box stand-in 1.0"}, {"premium", true}, {"meta", true}}.dump()};
    }
    if (segments.size() == 1 && segments[0] == "proxies") {
        if (req.method != "GET") return methodNotAllowed();
        return proxies();
    }
    if (segments.size() == 2 && segments[0] == "proxies") {
        if (req.method == "PUT") return selectProxy(segments[1], req.body);
        return methodNotAllowed();
    }
    // When options_.supported is false, this route is skipped and the request falls through to
    // 404.
    if (segments.size() == 3 && segments[0] == "group" && segments[2] == "delay" && options_.supported) {
        if (req.method != "GET") return methodNotAllowed();
        return groupDelay(segments[1], query);
    }
    if (segments.size() == 3 && segments[0] == "cache" && segments[1] == "dns" && segments[2] == "flush") {
        if (req.method != "POST") return methodNotAllowed();
        // Nothing is cached: the stand-in resolves no names itself.
        return {204, "No Content", ""};
    }
    return message(404, "Not Found", "Resource not found");
}

ApiReply ClashAPIServer::proxies() {
    json all = json::object();
    // The lock is held while the history is read, so records added by groupDelay's workers at the
    // same time are never seen half-written.
    std::lock_guard lock(historyMu_);
    for (const auto& o : cfg_.outbounds) {
        json history = json::array();
        if (auto it = history_.find(o.tag); it != history_.end())
            for (const auto& r : it->second) history.push_back({{"time", rfc3339(r.time)}, {"delay", r.delay}});
        json entry = {{"name", o.tag}, {"type", o.type}, {"history", history}};
        if (o.type == "selector") {
            entry["now"] = selectors_.selected(o.tag);
            entry["all"] = o.members;
        }
        all[o.tag] = entry;
    }
    return {200, "OK", json{{"proxies", all}}.dump()};
}

ApiReply ClashAPIServer::selectProxy(const std::string& group, const std::string& body) {
    const Outbound* o = cfg_.find(group);
    if (!o) return message(404, "Not Found", "Resource not found");
    // Parses without exceptions: invalid JSON comes back as a discarded value, which is rejected
    // just below.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("name") || !doc["name"].is_string())
        return message(400, "Bad Request", "Body invalid");
    // The checks run in a fixed order: an unknown group gives 404, then a bad body gives 400, and
    // only then is the group's type checked.
    if (o->type != "selector") return message(400, "Bad Request", "Must be a Selector");
    if (auto st = selectors_.select(group, doc["name"].get<std::string>()); !st)
        return message(400, "Bad Request", st.error().message());
    std::printf("INFO outbound/selector[%s]: selected %s\n", group.c_str(), doc["name"].get<std::string>().c_str());
    std::fflush(stdout);
    return {204, "No Content", ""};
}

ApiReply ClashAPIServer::groupDelay(const std::string& group, const std::map<std::string, std::string>& query) {
    const Outbound* g = cfg_.find(group);
    if (!g || g->type != "selector") return message(404, "Not Found", "Resource not found");
    auto url = query.find("url");
    auto timeoutText = query.find("timeout");
    if (url == query.end() || url->second.empty() || timeoutText == query.end())
        return message(400, "Bad Request", "Body invalid");
    int timeoutMs = 0;
    const std::string& t = timeoutText->second;
    // The timeout must be a whole integer from 1 to 60000 ms; text such as "500ms" is rejected
    // because the parse does not reach the end.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), timeoutMs);
    if (ec != std::errc() || end != t.data() + t.size() || timeoutMs <= 0 || timeoutMs > 60000)
        return message(400, "Bad Request", "Body invalid");
    auto parsed = ovrin::net::ParseURL(url->second);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        return message(400, "Bad Request", "Body invalid");
    std::printf("INFO clash-api: group delay %s timeout=%d url=%s\n", group.c_str(), timeoutMs, url->second.c_str());
    std::fflush(stdout);

    // Each member has a slot in delays, where 0 means a failed test or a missing outbound. Workers
    // take the next index from the shared atomic counter until it runs past the end. With 3
    // members and parallel 10, three threads take indices 0 to 2 and the others exit at once.
    std::vector<int> delays(g->members.size(), 0);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(options_.parallel, 1); ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < g->members.size(); i = next++) {
                const Outbound* m = cfg_.find(g->members[i]);
                delays[i] = m ? measure(*m, url->second, std::chrono::milliseconds(timeoutMs)) : 0;
                // Failures are recorded too, as delay 0, so the proxy's history shows them.
                record(g->members[i], delays[i]);
            }
        });
    }
    // All workers are joined before returning, because their lambdas hold references to locals of
    // this method.
    for (auto& w : workers) w.join();
    if (options_.holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.holdMs));
    json out = json::object();
    for (size_t i = 0; i < delays.size(); ++i)
        if (delays[i] > 0) out[g->members[i]] = delays[i];
    return {200, "OK", out.dump()};
}

// Through direct, socks and http outbounds: a real GET of the test address
// (for https only the tunnel to it). Other protocols: a TCP connect to
// their server.
int ClashAPIServer::measure(const Outbound& o, const std::string& url, std::chrono::milliseconds timeout) const {
    // A single timeout covers the dial, the write and the read of the response head.
    auto [ctx, cancel] = Context::Background().withTimeout(timeout);
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The elapsed time is at least 1 ms, so a successful test is never read as a failure (0).
        return static_cast<int>(std::max<long long>(1, ms));
    };
    if (o.type != "direct" && o.type != "socks" && o.type != "http") {
        // Every other protocol is only measured by a TCP connect to its server and port.
        auto conn = DialDirect(ctx, o.server, o.port);
        return conn ? elapsed() : 0;
    }
    auto u = ovrin::net::ParseURL(url);
    if (!u) return 0;
    bool https = u->scheme == "https";
    auto port = ovrin::net::PortOf(*u);
    if (!port) return 0;
    auto conn = dialer_.dial(ctx, o.tag, u->hostname(), *port);
    if (!conn) return 0;
    // For https, the time is taken once the tunnel is open; nothing is sent through it.
    if (https) return elapsed();
    std::string request = Format("GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: sing-box\r\nConnection: close\r\n\r\n",
                                 u->requestURI(), u->host);
    if (!conn->writeAll(ctx, request)) return 0;
    auto head = ReadHead(*conn, ctx, 64 * 1024);
    // Any HTTP/1.x status line counts as success, whatever the status code.
    if (!head || !head->starts_with("HTTP/1.")) return 0;
    return elapsed();
}

void ClashAPIServer::record(const std::string& name, int delay) {
    std::lock_guard lock(historyMu_);
    auto& list = history_[name];
    list.push_back({std::chrono::system_clock::now(), delay});
    // Only the newest kHistoryLength records are kept; the oldest one is dropped first.
    if (list.size() > kHistoryLength) list.erase(list.begin());
}

}  // namespace standin
