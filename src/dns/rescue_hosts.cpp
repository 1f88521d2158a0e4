/*
 * Gathers the distinct node hosts of a profile and the subscription link's host, then runs a
 * forced refresh of each on its own thread, with a counter under a condition variable capping how
 * many run at once. Every thread is joined before return, so the stack-held lock, counter and
 * lambda outlive them.
 */
#include "dns/rescue_hosts.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/strings.h"
#include "dns/node_host_rewrite.h"
#include "net/socket.h"
#include "net/url.h"

namespace ovrin::dns {

void forceWarmRescueHosts(const Context& ctx, const std::shared_ptr<HostResolver>& resolver, std::string_view profile,
                          std::string_view subscriptionURL) {
    std::shared_ptr<SerialHostResolver> serial = AsSerialResolver(resolver);
    if (!serial) return;
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    // Hosts compare lower-cased, so "Node.Example" and "node.example" are refreshed once, under
    // the first spelling; addresses are skipped since there is nothing to resolve.
    auto add = [&](std::string host) {
        host = Trimmed(host);
        if (host.empty() || net::IsIPLiteral(host)) return;
        if (seen.insert(ToLowerASCII(host)).second) hosts.push_back(host);
    };
    for (const auto& [tag, server] : proxyServerFields(profile)) add(server);
    if (auto u = net::ParseURL(subscriptionURL)) add(u->hostname());
    if (hosts.empty()) return;

    std::mutex mu;
    std::condition_variable cv;
    int inFlight = 0;
    auto refresh = [&](const std::string& host) {
        serial->RecalibrateHostSyncCtx(ctx, host);
        std::lock_guard lock(mu);
        --inFlight;
        cv.notify_all();
    };
    std::vector<std::thread> workers;
    for (const std::string& host : hosts) {
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return inFlight < kMaxLookupsInFlight; });
            ++inFlight;
        }
        try {
            workers.emplace_back(refresh, host);
        } catch (const std::system_error&) {
            // The inline call still decrements the counter, keeping it balanced for the next wait.
            refresh(host);  // no thread to be had: the caller waits anyway
        }
    }
    for (auto& w : workers) w.join();
}

}  // namespace ovrin::dns
