// A node for latency tests: an HTTP CONNECT proxy on loopback that answers
// each CONNECT after a set delay and then tunnels for real, so the core's
// test request reaches the test's own endpoint. It tunnels only to
// 127.0.0.0/8 and refuses everything else.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "net/http_message.h"
#include "net/loopback_server.h"
#include "net/socket.h"

namespace ovrin::testing {

class DelayedTunnel {
public:
    explicit DelayedTunnel(std::chrono::milliseconds delay)
        : delay_(delay), server_([this](net::TcpConn& conn, const Context& ctx) { serve(conn, ctx); }) {}

    void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    uint16_t port() const { return server_.port(); }
    int tunnels() const { return tunnels_; }
    // When the first CONNECT was answered, if one was.
    std::optional<std::chrono::steady_clock::time_point> firstAnswer() const {
        std::lock_guard lock(mu_);
        return firstAnswer_;
    }

private:
    static bool loopbackTarget(std::string_view hostPort, std::string& host, uint16_t& port) {
        size_t colon = hostPort.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = std::string(hostPort.substr(0, colon));
        auto p = ParsePort(hostPort.substr(colon + 1));
        if (!p) return false;
        port = *p;
        return net::IsIPv4Literal(host) && host.starts_with("127.");
    }

    void serve(net::TcpConn& client, const Context& ctx) {
        auto req = net::readHTTPRequest(client, ctx, 64 * 1024);
        if (!req) return;
        std::string host;
        uint16_t port = 0;
        if (req->method != "CONNECT" || !loopbackTarget(req->target, host, port)) {
            (void)client.writeAll(ctx, net::formatHTTPResponse(403, "Forbidden", {{"Connection", "close"}}, ""));
            return;
        }
        if (!ctx.sleepFor(delay_.load())) return;
        auto target = net::DialTCP(ctx, host, port, std::chrono::seconds(5));
        if (!target) {
            (void)client.writeAll(ctx, net::formatHTTPResponse(502, "Bad Gateway", {{"Connection", "close"}}, ""));
            return;
        }
        if (!client.writeAll(ctx, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
        ++tunnels_;
        {
            std::lock_guard lock(mu_);
            if (!firstAnswer_) firstAnswer_ = std::chrono::steady_clock::now();
        }
        // Either side's end ends the tunnel: the test exchange is one
        // request and one reply, closed after it.
        auto [relayCtx, stop] = ctx.withCancel();
        auto copy = [&](net::TcpConn& from, net::TcpConn& to) {
            char buf[16384];
            for (;;) {
                auto got = from.read(relayCtx, buf, sizeof buf);
                if (!got || !to.writeAll(relayCtx, std::string_view(buf, *got))) break;
            }
            to.shutdownWrite();
            stop();
        };
        std::thread upstream([&] { copy(client, *target); });
        copy(*target, client);
        upstream.join();
    }

    std::atomic<std::chrono::milliseconds> delay_;
    std::atomic<int> tunnels_{0};
    mutable std::mutex mu_;
    std::optional<std::chrono::steady_clock::time_point> firstAnswer_;
    LoopbackServer server_;  // last: stops serving before the fields go
};

}  // namespace ovrin::testing
