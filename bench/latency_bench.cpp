// The latency test of 200 nodes through the stand-in core and a real App.
// Every node is a loopback tunnel that answers after its own delay (spread
// from 20 ms to 617 ms); the test address is a loopback endpoint. Two
// schedules of the core: every node measured at once, and ten at a time as
// sing-box does. Times count from the measurement's start (the App's
// OnTestingStart): the first and last node answering at its tunnel, the
// first and last result the caller saw, and the call's return. Uses the
// product's ports 7890 and 9090; run it alone, in a network namespace:
//   unshare -n bash -c 'ip link set lo up; build/native/bench/latency_bench [runs]'
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "closed_endpoints.h"
#include "base/fileio.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/delayed_tunnel.h"
#include "core/session_fakes.h"
#include "core/session_test_support.h"
#include "net/endpoints.h"
#include "net/http_stub.h"
#include "platform/platform.h"
#include "session/port_reclaim.h"

using namespace ovrin;
using namespace std::chrono;
using Steady = steady_clock;
using ovrin::testing::portOpen;

namespace {

constexpr int kNodes = 200;

double ms(Steady::duration d) { return duration<double, std::milli>(d).count(); }

milliseconds delayOf(int i) { return milliseconds(20 + (i * 7 % kNodes) * 3); }

struct Figures {
    double firstAnswer, firstResult, lastAnswer, lastResult, returned;
    int withResult;
};

std::optional<Figures> runOnce(core::App& app, int parallel) {
    std::vector<std::unique_ptr<ovrin::testing::DelayedTunnel>> tunnels;
    nlohmann::json outbounds = nlohmann::json::array();
    for (int i = 0; i < kNodes; ++i) {
        tunnels.push_back(std::make_unique<ovrin::testing::DelayedTunnel>(delayOf(i)));
        outbounds.push_back({{"type", "http"},
                             {"tag", "node-" + std::to_string(i)},
                             {"server", "127.0.0.1"},
                             {"server_port", tunnels.back()->port()}});
    }
    if (auto st = app.setSubscription(nlohmann::json{{"outbounds", outbounds}}.dump()); !st) return std::nullopt;
    ::setenv("OVRIN_STANDIN_GROUP_DELAY_PARALLEL", std::to_string(parallel).c_str(), 1);
    if (auto st = app.Connect(); !st) {
        std::fprintf(stderr, "connect: %s\n", st.error().message().c_str());
        return std::nullopt;
    }
    Steady::time_point testingAt, firstAt, lastAt;
    int withResult = 0;
    core::LatencyPrepareHooks hooks{.OnTestingStart = [&] { testingAt = Steady::now(); }};
    auto result = app.TestLatenciesIncremental(
        0,
        [&](const std::string&, int delay) {
            auto now = Steady::now();
            if (firstAt == Steady::time_point{}) firstAt = now;
            lastAt = now;
            withResult += delay > 0;
        },
        &hooks);
    auto returnedAt = Steady::now();
    (void)app.Disconnect();
    while (portOpen(kMixedPort) || portOpen(kControlAPIPort)) std::this_thread::sleep_for(5ms);
    if (!result) {
        std::fprintf(stderr, "test: %s\n", result.error().message().c_str());
        return std::nullopt;
    }
    Steady::time_point firstAnswer = Steady::time_point::max(), lastAnswer{};
    for (const auto& t : tunnels) {
        if (auto at = t->firstAnswer()) {
            firstAnswer = std::min(firstAnswer, *at);
            lastAnswer = std::max(lastAnswer, *at);
        }
    }
    return Figures{ms(firstAnswer - testingAt), ms(firstAt - testingAt), ms(lastAnswer - testingAt),
                   ms(lastAt - testingAt), ms(returnedAt - testingAt), withResult};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    ovrin::testing::HTTPStub endpoint({204, ""});
    net::PublicEndpoints ep = ovrin::testing::ClosedLoopbackEndpoints();
    ep.latencyTestURL = endpoint.url("/generate_204");
    net::SetDevEndpoints(ep);
    if (portOpen(kMixedPort)) {
        std::fprintf(stderr, "something holds %d: run this in a network namespace of its own\n", kMixedPort);
        return 1;
    }

    char tmpl[] = "/tmp/latency_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::string buildDir = DirName(DirName(*platform::ExecutablePath()));
    auto paths = core::Paths::ForFolders(buildDir, JoinPath(dir, "pd"));
    auto runner = std::make_shared<ovrin::testing::ProbeRunner>(
        session::CoreRunnerPaths{paths->AppDir, paths->DataDir, paths->RuntimeDir});
    ovrin::testing::MemoryProxyStore store;
    auto made = core::App::NewAppWithPaths(paths, {.runner = runner, .proxyStore = &store, .startWatchdog = [] {}});
    if (!made) {
        std::fprintf(stderr, "app: %s\n", made.error().message().c_str());
        return 1;
    }
    auto& app = **made;
    (void)paths->WaitWarm(60s);

    double sum = 0, slowest = 0;
    for (int i = 0; i < kNodes; ++i) {
        sum += delayOf(i).count();
        slowest = std::max(slowest, double(delayOf(i).count()));
    }
    std::printf("%d nodes, delays %d..%.0f ms, sum %.0f ms; poll interval 300 ms\n", kNodes, 20, slowest, sum);
    std::printf("%-22s %12s %12s %12s %12s %10s %8s\n", "core schedule", "first answer", "first result", "last answer",
                "last result", "returned", "results");
    for (int parallel : {kNodes, 10}) {
        for (int r = 0; r < runs; ++r) {
            auto f = runOnce(app, parallel);
            if (!f) return 1;
            std::printf("%-22s %9.0f ms %9.0f ms %9.0f ms %9.0f ms %7.0f ms %8d\n",
                        parallel == kNodes ? "all at once" : "10 at a time", f->firstAnswer, f->firstResult,
                        f->lastAnswer, f->lastResult, f->returned, f->withResult);
        }
    }
    app.Shutdown(10s);
    core::setAppLogPath("");
    std::filesystem::remove_all(dir);
    return 0;
}
