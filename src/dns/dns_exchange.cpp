/*
 * Resolves host names to IPv4 addresses in two ways. ExchangeA sends one A query over UDP to a
 * given server and waits, within a time-out, for a matching reply. LookupIPv4 runs the system's
 * blocking lookup on a detached thread while watching the context. Their shared state is held by a
 * shared_ptr so that the thread can finish after the caller has returned.
 */
#include "dns/dns_exchange.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/scope_exit.h"
#include "dns/dns_message.h"
#include "net/socket.h"
#include "platform/platform.h"

namespace ovrin::dns {

Result<std::vector<std::string>> ExchangeA(const Context& ctx, std::string_view serverIP, uint16_t port,
                                           std::string_view host, std::chrono::nanoseconds timeout) {
    auto random = platform::RandomBytes(2);
    if (!random) return Fail(random.error());
    // The two random bytes form the query ID, high byte first.
    uint16_t id = static_cast<uint16_t>(((*random)[0] << 8) | (*random)[1]);
    auto query = BuildAQuery(id, host);
    if (!query) return Fail(query.error());

    // A colon marks an IPv6 server, so the socket binds that family's wildcard address on an
    // ephemeral port.
    bool v6 = std::string_view(serverIP).find(':') != std::string_view::npos;
    auto sock = net::OpenUDP(v6 ? "::" : "0.0.0.0", 0);
    if (!sock) return Fail(sock.error());
    auto [exCtx, cancel] = ctx.withTimeout(timeout);
    ScopeExit release{cancel};
    if (auto s = sock->sendTo(serverIP, port, *query); !s) return Fail(s.error());
    std::string expectedFrom = net::CanonicalIP(serverIP);
    char buf[4096];
    for (;;) {
        auto d = sock->recvFrom(exCtx, buf, sizeof buf);
        if (!d) return Fail(d.error());
        // Datagrams from other sources, unparsable replies, other IDs and non-responses are
        // dropped. The loop keeps waiting until the time-out context ends recvFrom.
        if (d->fromPort != port || d->fromIP != expectedFrom) continue;  // not our server
        auto reply = ParseReply(std::string_view(buf, d->size));
        if (!reply || reply->id != id || !reply->isResponse) continue;  // stray or damaged datagram
        return reply->aRecords;
    }
}

Result<std::vector<std::string>> LookupIPv4(const Context& ctx, std::string_view host) {
    // An ended context starts nothing (a fast answer must not win over it).
    if (auto e = ctx.err()) return Fail(Errorf("lookup %s: %w", host, *e));
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Result<std::vector<std::string>>> result;
    };
    auto shared = std::make_shared<Shared>();
    // The name is copied into the thread because `host` may not outlive this call once the wait
    // ends early.
    std::thread([shared, name = std::string(host)] {
        auto r = net::LookupIPv4Blocking(name);
        std::lock_guard lock(shared->mu);
        shared->result = std::move(r);
        shared->cv.notify_all();
    }).detach();
    std::unique_lock lock(shared->mu);
    while (!shared->result) {
        if (auto e = ctx.err()) return Fail(Errorf("lookup %s: %w", host, *e));
        // Short waits so that a cancel (which has no deadline) is noticed too.
        shared->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return std::move(*shared->result);
}

}  // namespace ovrin::dns
