// The Clash-compatible control API: GET /version, GET /proxies (with each
// proxy's delay history), PUT /proxies/{selector}, GET /group/{group}/delay
// and POST /cache/dns/flush, every request with "Authorization: Bearer
// <secret>" when the configuration has a secret.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core_config.h"
#include "net/http_message.h"
#include "net/socket.h"
#include "outbound_dialer.h"

namespace standin {

struct DelayRecord {
    std::chrono::system_clock::time_point time;
    int delay = 0;  // milliseconds; 0 for a failed test
};

struct ApiReply {
    int status = 200;
    std::string reason = "OK";
    std::string body;  // JSON, or empty
};

// How the group delay operation behaves; the tests' knobs change it.
struct GroupDelayOptions {
    int parallel = 10;  // members measured at the same time, as sing-box does
    int holdMs = 0;     // the reply goes out this long after the measuring ends
    bool supported = true;  // false: the operation answers 404, as in cores without it
};

class ClashAPIServer {
public:
    ClashAPIServer(const CoreConfig& cfg, SelectorState& selectors, const Dialer& dialer, GroupDelayOptions options = {})
        : cfg_(cfg), selectors_(selectors), dialer_(dialer), options_(options) {}

    // Serves connections from `listener` until the process ends.
    void serve(ovrin::net::TcpListener& listener);
    // Answers one parsed request (also what the tests of the server reach).
    ApiReply handle(const ovrin::net::HttpRequest& req);

private:
    ApiReply proxies();
    ApiReply selectProxy(const std::string& group, const std::string& body);
    ApiReply groupDelay(const std::string& group, const std::map<std::string, std::string>& query);
    int measure(const Outbound& o, const std::string& url, std::chrono::milliseconds timeout) const;
    void record(const std::string& name, int delay);

    const CoreConfig& cfg_;
    SelectorState& selectors_;
    const Dialer& dialer_;
    GroupDelayOptions options_;
    std::mutex historyMu_;
    std::map<std::string, std::vector<DelayRecord>> history_;
};

}  // namespace standin
