// A loopback HTTP server for tests: answers every request with a fixed
// reply and records what it received.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_message.h"
#include "net/socket.h"

namespace ovrin::session::testing {

// Opens the listener and starts the serving thread on construction, and stops them on destruction.
// If listening fails, no thread runs and no requests are recorded.
class LoopbackHTTPServer {
public:
    explicit LoopbackHTTPServer(int status = 204, std::string reason = "No Content", std::string body = "")
        : status_(status), reason_(std::move(reason)), body_(std::move(body)) {
        auto l = net::ListenTCP("127.0.0.1", 0);
        if (!l) return;
        listener_ = std::move(*l);
        // The cancel function is kept so that the destructor can unblock accept and the pending
        // read or write.
        auto [ctx, cancel] = Context::Background().withCancel();
        ctx_ = ctx;
        cancel_ = cancel;
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHTTPServer() {
        // Cancelling must come before the join. Otherwise the thread stays blocked in accept and
        // the join never returns.
        if (cancel_) cancel_();
        if (thread_.joinable()) thread_.join();
    }

    uint16_t port() const { return listener_.port(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
    // Returns a copy taken under the lock, because the serving thread may still be appending.
    std::vector<net::HttpRequest> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    // Serves one request per connection, with "Connection: close". A request that cannot be read,
    // or is larger than 1 << 20 = 1048576 bytes, gets no reply and is not recorded.
    void run() {
        for (;;) {
            auto conn = listener_.accept(ctx_);
            if (!conn) return;
            auto req = net::readHTTPRequest(*conn, ctx_, 1 << 20);
            if (!req) continue;
            {
                std::lock_guard lock(mu_);
                requests_.push_back(*req);
            }
            net::HeaderList headers = {{"Connection", "close"}};
            // The JSON content type is sent only when there is a body, so an empty reply carries
            // no Content-Type.
            if (!body_.empty()) headers.push_back({"Content-Type", "application/json"});
            (void)conn->writeAll(ctx_, net::formatHTTPResponse(status_, reason_, headers, body_));
        }
    }

    int status_;
    std::string reason_, body_;
    net::TcpListener listener_;
    // Starts as the background context, so the member is valid even when listening failed and no
    // cancel context was made.
    Context ctx_ = Context::Background();
    std::function<void()> cancel_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<net::HttpRequest> requests_;
};

}  // namespace ovrin::session::testing
