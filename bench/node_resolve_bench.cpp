// Resolving 200 node hosts through the loopback DNS server: both public
// resolver hops answered over UDP on 127.0.0.1, at most ten lookups in
// flight, an empty cache every round. And the node list's address hints:
// one hint per node of a profile, as the shell asks for them.
#include <benchmark/benchmark.h>

#include "dns/loopback_dns_server.h"
#include "dns/node_host_rewrite.h"
#include "dns/table_local_network.h"
#include "net/endpoints.h"

namespace {

using namespace ovrin;

void BM_Resolve200Hosts(benchmark::State& state) {
    testing::LoopbackDNSServer ali(testing::LoopbackDNSServer::Always("198.51.100.1"));
    testing::LoopbackDNSServer tencent(testing::LoopbackDNSServer::Always("198.51.100.1"));
    net::PublicEndpoints ep;
    ep.aliResolverIP = ep.tencentResolverIP = "127.0.0.1";
    ep.aliResolverPort = ali.port();
    ep.tencentResolverPort = tencent.port();
    net::SetDevEndpoints(ep);
    std::vector<std::string> hosts;
    for (int i = 0; i < 200; ++i) hosts.push_back("node" + std::to_string(i) + ".bench.test");
    for (auto _ : state) {
        auto resolver = std::make_shared<dns::SerialHostResolver>(std::make_shared<testing::TableLocalNetwork>());
        auto got = dns::resolveNodeHosts(Context::Background(), hosts, resolver, {}, false, false);
        if (!got || got->size() != hosts.size()) state.SkipWithError("lookups failed");
    }
}
BENCHMARK(BM_Resolve200Hosts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HintForEveryNode(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    std::string profile = R"({"outbounds":[)";
    std::vector<std::string> tags;
    for (int i = 0; i < nodes; ++i) {
        tags.push_back("node-" + std::to_string(i));
        profile += (i ? "," : "") + std::string(R"({"type":"vless","tag":")") + tags.back() +
                   R"(","server":"10.0.)" + std::to_string(i % 250) + R"(.1","server_port":443,"uuid":"00000000-0000-0000-0000-000000000000"})";
    }
    profile += "]}";
    auto resolver = std::make_shared<dns::SerialHostResolver>(std::make_shared<testing::TableLocalNetwork>());
    // The profile is parsed once, when the App stores it; the hints are asked per node.
    for (auto _ : state) {
        dns::HintServers servers = dns::hintServersByTag(profile);
        for (const std::string& tag : tags) benchmark::DoNotOptimize(dns::MaskedCachedIPv4ForTag(servers, tag, resolver));
    }
}
BENCHMARK(BM_HintForEveryNode)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
