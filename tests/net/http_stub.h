// A loopback HTTP server that answers each request from a table of replies
// by request target (a fallback answers the rest) and records every request
// it read, in order.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_message.h"
#include "net/loopback_server.h"

namespace ovrin::testing {

class HTTPStub {
public:
    struct Reply {
        int status = 404;
        std::string body;
        net::HeaderList headers;
    };

    HTTPStub() : HTTPStub(Reply{}) {}
    explicit HTTPStub(Reply fallback)
        : fallback_(std::move(fallback)), server_([this](net::TcpConn& conn, const Context& ctx) { serve(conn, ctx); }) {}

    void set(const std::string& target, Reply reply) {
        std::lock_guard lock(mu_);
        replies_[target] = std::move(reply);
    }
    std::vector<net::HttpRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const net::HttpRequest& r : requests()) out.push_back(r.target);
        return out;
    }
    uint16_t port() const { return server_.port(); }
    std::string url(std::string_view path = "/") const { return server_.url(path); }

private:
    void serve(net::TcpConn& conn, const Context& ctx) {
        auto req = net::readHTTPRequest(conn, ctx, 1 << 20);
        if (!req) return;
        Reply reply;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(*req);
            auto it = replies_.find(req->target);
            reply = it != replies_.end() ? it->second : fallback_;
        }
        net::HeaderList headers = reply.headers;
        headers.push_back({"Connection", "close"});
        // The clients under test read the status code only, never the phrase.
        (void)conn.writeAll(ctx, net::formatHTTPResponse(reply.status, "Stub", headers, reply.body));
    }

    mutable std::mutex mu_;
    Reply fallback_;
    std::map<std::string, Reply> replies_;
    std::vector<net::HttpRequest> requests_;
    LoopbackServer server_;  // last: stops serving before the tables go
};

}  // namespace ovrin::testing
