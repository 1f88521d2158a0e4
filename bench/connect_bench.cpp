// Connect with the stand-in core, cycle after cycle: time from the call to
// the system proxy being set, and the client's own share of it (the total
// minus the core's own start-to-mixed-port-ready, measured from outside by
// a 1 ms poll). Then the median of a node switch while connected, and the
// live DNS apply: five requests 20 ms apart after the selected node's
// address changed, timed from the last request to the core's restart and
// to the end of the reload. Uses the product's ports 7890 and 9090; run it
// alone:
//   build/native/bench/connect_bench [cycles]
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "closed_endpoints.h"
#include "base/fileio.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/rulesets.h"
#include "core/session_fakes.h"
#include "core/session_test_support.h"
#include "net/endpoints.h"
#include "platform/platform.h"
#include "session/port_reclaim.h"
#include <filesystem>

using namespace ovrin;
using namespace std::chrono;
using Steady = steady_clock;
using ovrin::testing::portOpen;

namespace {

// Converts a steady-clock span to fractional milliseconds.
double ms(Steady::duration d) { return duration<double, std::milli>(d).count(); }

struct Stats {
    double median, p95;
};

// The vector is taken by value, so sorting leaves the caller's samples untouched. For an even
// count the median is the upper middle element. The p95 index is size*95/100, clamped to the last
// element; 20 samples give index 19.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
    // Cycle count comes from the first argument, or is 20 when none is given.
    int cycles = argc > 1 ? std::atoi(argv[1]) : 20;
    net::SetDevEndpoints(ovrin::testing::ClosedLoopbackEndpoints());

    // mkdtemp rewrites the XXXXXX in place, so afterwards tmpl holds the name of the folder it
    // created.
    char tmpl[] = "/tmp/connect_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    // Going two folders up from the executable gives the build folder, which is passed to the App
    // as its app folder.
    std::string buildDir = DirName(DirName(*platform::ExecutablePath()));
    auto paths = core::Paths::ForFolders(buildDir, JoinPath(dir, "pd"));
    auto runner = std::make_shared<ovrin::testing::ProbeRunner>(
        session::CoreRunnerPaths{paths->AppDir, paths->DataDir, paths->RuntimeDir});
    ovrin::testing::MemoryProxyStore store;
    Steady::time_point startAt, coreReadyAt, proxySetAt;
    std::thread watcher;
    // Runs before each core start. It stamps startAt, then starts a watcher that polls the mixed
    // port every 1 ms and stamps coreReadyAt once the port accepts. The previous watcher is joined
    // first because assigning to a joinable std::thread calls std::terminate.
    runner->beforeStart = [&] {
        startAt = Steady::now();
        if (watcher.joinable()) watcher.join();
        watcher = std::thread([&] {
            while (!portOpen(kMixedPort)) std::this_thread::sleep_for(1ms);
            coreReadyAt = Steady::now();
        });
    };
    // Only the proxy being switched on is timed; the announcement at disconnect leaves proxySetAt
    // alone.
    store.onAnnounce = [&](bool on) {
        if (on) proxySetAt = Steady::now();
    };
    // The runner and proxy store are injected here, so the two hooks above observe the App's core
    // starts and proxy announcements.
    auto made = core::App::NewAppWithPaths(paths, {.runner = runner, .proxyStore = &store, .startWatchdog = [] {}});
    if (!made) {
        std::fprintf(stderr, "app: %s\n", made.error().message().c_str());
        return 1;
    }
    auto& app = **made;
    nlohmann::json nodes = nlohmann::json::array({
        {{"type", "http"}, {"tag", "a"}, {"server", "127.0.0.1"}, {"server_port", 1}},
        {{"type", "http"}, {"tag", "b"}, {"server", "127.0.0.1"}, {"server_port", 2}},
    });
    if (auto st = app.setSubscription(nlohmann::json{{"outbounds", nodes}}.dump()); !st) return 1;
    (void)paths->WaitWarm(60s);

    std::vector<double> total, client, core, sw;
    for (int i = 0; i < cycles; ++i) {
        auto t0 = Steady::now();
        if (auto st = app.Connect(); !st) {
            std::fprintf(stderr, "connect: %s\n", st.error().message().c_str());
            return 1;
        }
        // Joining the watcher guarantees coreReadyAt has been written before it is read.
        watcher.join();
        total.push_back(ms(proxySetAt - t0));
        core.push_back(ms(coreReadyAt - startAt));
        // The client's share is the total minus the core's own start time; a total of 180 ms with
        // a core time of 150 ms gives 30 ms.
        client.push_back(total.back() - core.back());
        // Only the first half of the cycles switch nodes. Cycle 0 selects "b", then the choice
        // alternates. The join waits on the watcher that the switch's core start launched, so each
        // sample lasts until the new mixed port accepts.
        if (i < cycles / 2) {
            auto s0 = Steady::now();
            if (auto st = app.SelectNode(i % 2 ? "a" : "b"); !st) return 1;
            watcher.join();
            sw.push_back(ms(Steady::now() - s0));
        }
        (void)app.Disconnect();
        while (portOpen(kMixedPort) || portOpen(kControlAPIPort)) std::this_thread::sleep_for(5ms);
    }
    // Two steps of the client's share, alone: the rule-set seeding before a
    // rule-mode build, and the port check with nothing to free.
    std::vector<double> seed, reclaim;
    // Times the two steps on their own, outside any connect, with the same cycle count.
    for (int i = 0; i < cycles; ++i) {
        auto s0 = Steady::now();
        (void)core::PrepareRuleSetsForRuleMode(*paths, "rule");
        seed.push_back(ms(Steady::now() - s0));
        auto r0 = Steady::now();
        (void)session::reclaimPortsForStart({});
        reclaim.push_back(ms(Steady::now() - r0));
    }
    // Live DNS apply on the real clock: the nodes are host names answered
    // from a table that the loop changes.
    auto table = std::make_shared<ovrin::testing::TableResolver>();
    // Host a answers from both the cache and the network, while b has only a cached address.
    table->setCached("a.bench.test", "127.0.0.1");
    table->setNetwork("a.bench.test", "127.0.0.1");
    table->setCached("b.bench.test", "127.0.0.1");
    app.SetNodeResolverForTest(table);
    nlohmann::json named = nlohmann::json::array({
        {{"type", "http"}, {"tag", "a"}, {"server", "a.bench.test"}, {"server_port", 1}},
        {{"type", "http"}, {"tag", "b"}, {"server", "b.bench.test"}, {"server_port", 2}},
    });
    if (auto st = app.setSubscription(nlohmann::json{{"outbounds", named}}.dump()); !st) return 1;
    app.SetNode("a");
    std::mutex applyMu;
    std::condition_variable applyCV;
    std::optional<Steady::time_point> reloadedAt;
    // Runs under applyMu and notifies on every outcome, but only the Reloaded outcome sets
    // reloadedAt. The wait predicate checks reloadedAt, so other outcomes do not end a round's
    // wait.
    app.SetOnScheduledDNSApplyForTest([&](core::DNSRescueOutcome o) {
        std::lock_guard lock(applyMu);
        if (o == core::DNSRescueOutcome::Reloaded) reloadedAt = Steady::now();
        applyCV.notify_all();
    });
    if (auto st = app.Connect(); !st) {
        std::fprintf(stderr, "connect: %s\n", st.error().message().c_str());
        return 1;
    }
    watcher.join();
    std::vector<double> toRestart, toReloaded;
    for (int i = 0; i < cycles; ++i) {
        table->setCached("a.bench.test", i % 2 ? "127.0.0.1" : "127.0.0.2");
        {
            std::lock_guard lock(applyMu);
            // Cleared under the lock, so a reload stamp from the previous round cannot satisfy
            // this round's wait.
            reloadedAt.reset();
        }
        // Five requests with the sleep skipped before the first one, so the burst spans about 80
        // ms.
        for (int r = 0; r < 5; ++r) {
            if (r) std::this_thread::sleep_for(20ms);
            app.scheduleDNSRuntimeApply();
        }
        // Both live-apply figures are measured from this stamp, taken just after the fifth
        // request.
        auto last = Steady::now();
        std::unique_lock lock(applyMu);
        // Gives up after 30 s without a Reloaded outcome and exits with status 1.
        if (!applyCV.wait_for(lock, 30s, [&] { return reloadedAt.has_value(); })) {
            std::fprintf(stderr, "live apply: no reload\n");
            return 1;
        }
        // Waits for the watcher launched by the restart, so startAt holds this round's restart
        // stamp when it is read.
        watcher.join();
        toRestart.push_back(ms(startAt - last));
        toReloaded.push_back(ms(*reloadedAt - last));
    }
    app.Shutdown(10s);
    // Each sample vector is passed by copy, so the raw vectors stay available for the counts
    // printed at the end.
    auto t = stats(total), c = stats(client), k = stats(core), s = stats(sw);
    std::printf("%-36s %10s %10s\n", "", "median", "p95");
    std::printf("%-36s %8.1f ms %8.1f ms\n", "connect call -> system proxy set", t.median, t.p95);
    std::printf("%-36s %8.1f ms %8.1f ms\n", "  core start -> mixed port ready", k.median, k.p95);
    std::printf("%-36s %8.1f ms %8.1f ms\n", "  client's own share", c.median, c.p95);
    std::printf("%-36s %8.1f ms %8.1f ms\n", "node switch while connected", s.median, s.p95);
    auto sd = stats(seed), rc = stats(reclaim);
    std::printf("%-36s %8.1f ms %8.1f ms\n", "  of it: rule-set seeding", sd.median, sd.p95);
    std::printf("%-36s %8.1f ms %8.1f ms\n", "  of it: port check, nothing to free", rc.median, rc.p95);
    auto lr = stats(toRestart), ld = stats(toReloaded);
    std::printf("%-36s %8.1f ms %8.1f ms\n", "live apply: last of 5 -> core restart", lr.median, lr.p95);
    std::printf("%-36s %8.1f ms %8.1f ms\n", "live apply: last of 5 -> reloaded", ld.median, ld.p95);
    std::printf("(%d connect cycles, %zu switches, %zu live applies)\n", cycles, sw.size(), toReloaded.size());
    core::setAppLogPath("");
    std::filesystem::remove_all(dir);
    return 0;
}
