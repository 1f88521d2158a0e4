// The stand-in proxy core: a small program that honours the contract the
// client relies on from sing-box, for development builds, demos and tests.
//   sing-box run -c <config> [-D <dir>]
// It listens on the configuration's mixed inbound and control API, logs to
// stdout and stderr, and runs until it is killed. An invalid configuration
// or a port it cannot take ends it at once with a message and exit code 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/format.h"
#include "clash_api_server.h"
#include "core_config.h"
#include "mixed_inbound.h"
#include "outbound_dialer.h"

using namespace ovrin;

namespace {

int fatal(const std::string& message) {
    std::fprintf(stderr, "FATAL %s\n", message.c_str());
    return 1;
}

int usage() {
    return fatal("usage: sing-box run -c <config> [-D <directory>]");
}

// Knobs for the client's tests, read from the environment: how a real core
// can misbehave. OVRIN_STANDIN_EXIT_AFTER_MS ends the core that long after
// its start (0: before it listens); OVRIN_STANDIN_API_DELAY_MS opens the
// control API that much later than the mixed inbound. For the latency test:
// OVRIN_STANDIN_GROUP_DELAY_PARALLEL measures that many members at once
// (default 10), OVRIN_STANDIN_GROUP_DELAY_HOLD_MS keeps a group delay reply
// back that long after its measuring, OVRIN_STANDIN_NO_GROUP_DELAY=1 answers
// the operation with 404.
std::optional<int> knob(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end || n < 0 || n > 24L * 3600 * 1000) return std::nullopt;
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] != "run") return usage();
    std::string configPath, workDir;
    for (size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "-c" || args[i] == "-D") && i + 1 < args.size()) {
            (args[i] == "-c" ? configPath : workDir) = args[i + 1];
            ++i;
        } else {
            return usage();
        }
    }
    if (configPath.empty()) return usage();

    auto text = ReadFileText(configPath);
    if (!text) return fatal(Format("read config: %v", text.error()));
    auto cfg = standin::ParseCoreConfig(*text);
    if (!cfg) return fatal(cfg.error().message());
    if (!workDir.empty()) {
        std::error_code ec;
        std::filesystem::current_path(PathFromUtf8(workDir), ec);
        if (ec) return fatal(Format("set working directory %s: %s", workDir, ec.message()));
    }

    auto exitAfter = knob("OVRIN_STANDIN_EXIT_AFTER_MS");
    if (exitAfter == 0) return fatal("exit requested before listening");
    if (exitAfter) {
        std::thread([ms = *exitAfter] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            std::fprintf(stderr, "FATAL exit requested after %d ms\n", ms);
            std::fflush(stderr);
            std::_Exit(3);
        }).detach();
    }
    auto apiDelay = knob("OVRIN_STANDIN_API_DELAY_MS");

    standin::SelectorState selectors(*cfg);
    standin::Dialer dialer(*cfg, selectors);
    standin::GroupDelayOptions groupDelay;
    if (auto n = knob("OVRIN_STANDIN_GROUP_DELAY_PARALLEL"); n && *n > 0) groupDelay.parallel = *n;
    groupDelay.holdMs = knob("OVRIN_STANDIN_GROUP_DELAY_HOLD_MS").value_or(0);
    groupDelay.supported = knob("OVRIN_STANDIN_NO_GROUP_DELAY").value_or(0) == 0;
    standin::ClashAPIServer api(*cfg, selectors, dialer, groupDelay);

    auto mixed = net::ListenTCP(cfg->mixedListen, cfg->mixedPort);
    if (!mixed) return fatal(Format("start inbound/mixed[%s]: %v", cfg->mixedTag, mixed.error()));
    net::TcpListener controller;
    if (!cfg->controllerHost.empty()) {
        auto l = net::ListenTCP(cfg->controllerHost, cfg->controllerPort);
        if (!l) return fatal(Format("start clash-api: %v", l.error()));
        controller = std::move(*l);
    }
    std::printf("INFO inbound/mixed[%s]: tcp server started at %s:%d\n", cfg->mixedTag.c_str(), cfg->mixedListen.c_str(),
                cfg->mixedPort);
    if (!cfg->controllerHost.empty())
        std::printf("INFO clash-api: restful api listening at %s:%d\n", cfg->controllerHost.c_str(), cfg->controllerPort);
    std::printf("INFO sing-box started\n");
    std::fflush(stdout);

    std::thread inbound([&] { standin::ServeMixedInbound(*mixed, dialer, cfg->mixedTag); });
    if (!cfg->controllerHost.empty()) {
        if (apiDelay) std::this_thread::sleep_for(std::chrono::milliseconds(*apiDelay));
        api.serve(controller);
    }
    inbound.join();
    return 0;
}
