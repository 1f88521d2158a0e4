// Build on profiles of 100, 1,000 and 10,000 nodes, rule mode, every rule-set
// file present. The cost should grow about linearly with the node count.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/fileio.h"
#include "config/builder.h"
#include "config/bundled_rulesets.h"
#include "config/ruleset_seed.h"

namespace {

using namespace ovrin;

// Builds a profile whose first outbound is a selector tagged "auto" with an empty member list,
// followed by n nodes and a closing direct outbound. The direct entry has no trailing comma, so
// every node entry can end with one. For example, n = 2 gives node-0 (vless) and node-1 (trojan).
std::string profileWithNodes(int n) {
    std::string p = R"({"outbounds":[{"type":"selector","tag":"auto","outbounds":[]},)";
    for (int i = 0; i < n; ++i) {
        std::string id = std::to_string(i);
        // Even indices become vless nodes with TLS and odd indices become trojan nodes over
        // websocket, so the profile alternates between the two outbound types.
        if (i % 2 == 0) {
            p += R"({"type":"vless","tag":"node-)" + id + R"(","server":"n)" + id +
                 R"(.example.net","server_port":443,"uuid":"0f8a4a5e-1e33-4b0f-9a57-7a4d1c1e2f10","flow":"xtls-rprx-vision",)"
                 R"("tls":{"enabled":true,"server_name":"n)" + id + R"(.example.net","utls":{"enabled":true,"fingerprint":"chrome"}}},)";
        } else {
            // Taking i % 250 keeps the last octet in 0..249, so each server stays a valid IPv4
            // literal. At 10,000 nodes many trojan nodes share an address, but their tags stay
            // distinct.
            p += R"({"type":"trojan","tag":"node-)" + id + R"(","server":"198.51.100.)" + std::to_string(i % 250) +
                 R"(","server_port":443,"password":"secret-)" + id + R"(","transport":{"type":"ws","path":"/t"}},)";
        }
    }
    p += R"({"type":"direct","tag":"direct"}]})";
    return p;
}

// The static initialiser seeds the folder once per process, the first time this is called, so
// seeding never falls inside a timed loop. The seed status is discarded, so a failed seed only
// shows up later as a Build error.
const std::string& ruleSetDir() {
    static const std::string dir = [] {
        std::string d = PathToUtf8(std::filesystem::temp_directory_path() / "ovrin-bench-data" / "rs");
        (void)config::seedRuleSets(d, "", config::bundledRuleSets());
        return d;
    }();
    return dir;
}

void BM_Build(benchmark::State& state) {
    std::string profile = profileWithNodes(static_cast<int>(state.range(0)));
    // Called before the loop so the one-time seeding is done before timing starts.
    const std::string& rs = ruleSetDir();
    std::vector<std::string> proxy = {"news.example"}, direct = {"bank.example"};
    for (auto _ : state) {
        // "node-1" exists at every size, because the smallest profile has 100 nodes.
        auto r = config::Build("node-1", "rule", profile, "secret", rs, false, proxy, direct);
        // A failed build marks the run as errored instead of reporting the timing of the failure
        // path.
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    // Counting nodes as items turns linear growth into a roughly flat items-per-second figure
    // across the three sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(profile.size()));
}
BENCHMARK(BM_Build)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
