// A UDP DNS server on 127.0.0.1 for tests, with programmable answers: the
// answer function gets each question and returns the records, the response
// code, or "drop" (no reply at all).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "dns/dns_message.h"
#include "net/socket.h"

namespace ovrin::testing {

// When drop is true no reply is sent at all. Otherwise records and rcode go into the reply, with
// rcode 0 by default.
struct DNSAnswer {
    std::vector<dns::Record> records;
    uint8_t rcode = 0;
    bool drop = false;
};

class LoopbackDNSServer {
public:
    using AnswerFn = std::function<DNSAnswer(const dns::Question&)>;

    // Port 0 lets the system pick a free port, and a socket failure throws. The thread starts last
    // because serve reads sock_ and ctx_, which must be set first.
    explicit LoopbackDNSServer(AnswerFn answer = {}) : answer_(std::move(answer)) {
        auto sock = net::OpenUDP("127.0.0.1", 0);
        if (!sock) throw std::runtime_error(sock.error().message());
        sock_ = std::move(*sock);
        auto [ctx, cancel] = Context::Background().withCancel();
        ctx_ = ctx;
        cancel_ = cancel;
        thread_ = std::thread([this] { serve(); });
    }
    // Cancelling is relied on to make the pending recvFrom fail, which ends serve so that join can
    // return.
    ~LoopbackDNSServer() {
        cancel_();
        thread_.join();
    }

    uint16_t port() const { return sock_.port(); }
    void setAnswer(AnswerFn fn) {
        std::lock_guard lock(mu_);
        answer_ = std::move(fn);
    }
    // Counts every parsed question, including dropped ones. Packets that do not parse as a
    // question are not counted.
    int queries() const { return queries_; }

    // Answers every question with one A record.
    static AnswerFn Always(std::string ip) {
        return [ip](const dns::Question&) { return DNSAnswer{{{dns::kTypeA, ip}}}; };
    }
    static AnswerFn NXDomain() {
        return [](const dns::Question&) { return DNSAnswer{{}, 3}; };
    }

private:
    void serve() {
        char buf[1500];
        for (;;) {
            auto d = sock_.recvFrom(ctx_, buf, sizeof buf);
            if (!d) return;
            // Anything that is not a valid question is ignored without a reply.
            auto q = dns::ParseQuestion(std::string_view(buf, d->size));
            if (!q) continue;
            ++queries_;
            AnswerFn fn;
            {
                std::lock_guard lock(mu_);
                // The function is copied under the lock and called outside it, so a test can swap
                // answers with setAnswer while a query is being answered.
                fn = answer_;
            }
            // With no answer function every question gets rcode 3 and no records, the same as
            // NXDomain().
            DNSAnswer a = fn ? fn(*q) : DNSAnswer{{}, 3};
            if (a.drop) continue;
            (void)sock_.sendTo(d->fromIP, d->fromPort, dns::BuildReply(*q, a.records, a.rcode));
        }
    }

    std::mutex mu_;
    AnswerFn answer_;
    net::UdpSocket sock_;
    // Default-initialised only so the member exists; the constructor replaces it with a
    // cancellable context.
    Context ctx_ = Context::Background();
    std::function<void()> cancel_;
    std::thread thread_;
    std::atomic<int> queries_{0};
};

}  // namespace ovrin::testing
