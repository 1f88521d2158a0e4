// Figures for the stand-in core run by the core runner: the time from the
// start to both ports being ready (the mixed port accepting and GET
// /version answering), and one GET /version round trip.
// Uses 127.0.0.1:7890 and :9090; run it while nothing else holds them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

#include "base/fileio.h"
#include "platform/platform.h"
#include "session/clash_api.h"
#include "session/core_runner.h"
#include "session/port_reclaim.h"

namespace {

using namespace ovrin;
using namespace ovrin::session;

constexpr const char* kSecret = "bench-secret";

struct BenchCore {
    std::filesystem::path dir;
    std::unique_ptr<sidecarCoreRunner> runner;
    std::string config;

    BenchCore() {
        dir = std::filesystem::temp_directory_path() / ("ovrin-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "r");
        auto exe = platform::ExecutablePath();
        std::string buildDir = DirName(DirName(*exe));  // build/<preset>/bench/x
        config = PathToUtf8(dir / "work.json");
        (void)WriteFileText(config, R"({"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":7890}],
            "outbounds":[{"type":"vless","tag":"a","server":"127.0.0.1","server_port":9},{"type":"direct","tag":"direct"},
            {"type":"selector","tag":"ovrin-active","outbounds":["a"],"default":"a"}],"route":{"final":"ovrin-active"},
            "experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"bench-secret"}}})");
        runner = std::make_unique<sidecarCoreRunner>(CoreRunnerPaths{buildDir, PathToUtf8(dir), PathToUtf8(dir / "r")}, nullptr);
    }
    ~BenchCore() {
        (void)runner->Stop(3s);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Starts the core and waits until the mixed port accepts and the API answers.
    bool startAndWait(benchmark::State& state) {
        if (auto st = runner->Start(config, PathToUtf8(dir / "core.log"), ""); !st) {
            state.SkipWithError(st.error().message().c_str());
            return false;
        }
        while (!SystemPortTools().portListening("127.0.0.1", 7890)) std::this_thread::sleep_for(1ms);
        auto [ctx, cancel] = Context::Background().withTimeout(5s);
        if (auto st = ClashAPI{std::string(kClashAPIBaseURL), kSecret}.WaitReady(ctx); !st) {
            state.SkipWithError(st.error().message().c_str());
            return false;
        }
        return true;
    }
};

void BM_StandInCoreStartToPortsReady(benchmark::State& state) {
    BenchCore core;
    for (auto _ : state) {
        if (!core.startAndWait(state)) break;
        state.PauseTiming();
        (void)core.runner->Stop(3s);
        // The next start needs both ports free again.
        while (SystemPortTools().portListening("127.0.0.1", 7890) || SystemPortTools().portListening("127.0.0.1", 9090))
            std::this_thread::sleep_for(1ms);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StandInCoreStartToPortsReady)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ClashAPIVersionRoundTrip(benchmark::State& state) {
    BenchCore core;
    if (!core.startAndWait(state)) return;
    ClashAPI api{std::string(kClashAPIBaseURL), kSecret};
    for (auto _ : state) {
        nlohmann::json reply;
        if (auto st = api.doRequest(Context::Background(), "GET", "/version", nullptr, &reply); !st) {
            state.SkipWithError(st.error().message().c_str());
            break;
        }
    }
}
BENCHMARK(BM_ClashAPIVersionRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
