// A TCP server on 127.0.0.1 for tests: each accepted connection is handed
// to `handler` on its own thread. The destructor cancels the handlers'
// context, closes the listener and joins every thread.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace ovrin::testing {

// Connections are never closed or joined early: every worker thread stays in workers_ until the
// destructor, so connections() counts all accepted so far rather than those still open.
class LoopbackServer {
public:
    using Handler = std::function<void(net::TcpConn& conn, const Context& ctx)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        // Port 0 lets the system choose a free port, which port() reads back, so parallel tests
        // never collide on a fixed number.
        auto ln = net::ListenTCP("127.0.0.1", 0);
        if (!ln) throw std::runtime_error(ln.error().message());
        listener_ = std::move(*ln);
        auto [ctx, cancel] = Context::Background().withCancel();
        ctx_ = ctx;
        cancel_ = cancel;
        // The acceptor starts last, once listener_ and ctx_ are set, because acceptLoop reads both
        // from its own thread.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackServer() {
        // Cancelling first makes the blocked accept fail so the acceptor can be joined; the
        // handlers hold the same ctx_ and see the cancel too.
        cancel_();
        acceptor_.join();
        // Holding mu_ while joining cannot deadlock with acceptLoop, which has already exited.
        std::lock_guard lock(mu_);
        for (auto& t : workers_) t.join();
    }

    uint16_t port() const { return listener_.port(); }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }
    int connections() const {
        std::lock_guard lock(mu_);
        return static_cast<int>(workers_.size());
    }

private:
    void acceptLoop() {
        for (;;) {
            auto conn = listener_.accept(ctx_);
            // Any accept failure, the destructor's cancel included, ends the loop for good.
            if (!conn) return;
            std::lock_guard lock(mu_);
            // The connection is moved into the closure, so each worker owns its own TcpConn;
            // mutable lets handler_ take it by non-const reference.
            workers_.emplace_back([this, c = std::move(*conn)]() mutable { handler_(c, ctx_); });
        }
    }

    Handler handler_;
    net::TcpListener listener_;
    Context ctx_ = Context::Background();
    std::function<void()> cancel_;
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::vector<std::thread> workers_;
};

}  // namespace ovrin::testing
