// The stand-in core's control API: a request as a client sends it, parsed
// and answered. Every outbound a delay test may reach is on loopback (the
// upstream proxies and node servers at 127.0.0.1:9, where nothing listens),
// so no input makes the target send a packet elsewhere; there is no direct
// outbound in the selector, which would dial the address the input names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "clash_api_server.h"
#include "core_config.h"
#include "outbound_dialer.h"

namespace {

constexpr size_t kMaxRequest = 64 * 1024;

constexpr std::string_view kConfig = R"({
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 7890}],
  "outbounds": [
    {"type": "vmess", "tag": "node-a", "server": "127.0.0.1", "server_port": 9},
    {"type": "socks", "tag": "node-socks", "server": "127.0.0.1", "server_port": 9},
    {"type": "http", "tag": "node-http", "server": "127.0.0.1", "server_port": 9},
    {"type": "direct", "tag": "direct"},
    {"type": "block", "tag": "block"},
    {"type": "selector", "tag": "ovrin-active", "outbounds": ["node-a", "node-socks", "node-http"],
     "default": "node-a"}
  ],
  "route": {"final": "ovrin-active"},
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": "s3cret"}}
})";

struct Server {
    standin::CoreConfig cfg;
    standin::SelectorState selectors;
    standin::Dialer dialer;
    standin::ClashAPIServer api;

    explicit Server(standin::CoreConfig c) : cfg(std::move(c)), selectors(cfg), dialer(cfg, selectors), api(cfg, selectors, dialer) {}
};

Server& server() {
    static Server* s = [] {
        auto cfg = standin::ParseCoreConfig(kConfig);
        if (!cfg) {
            std::fprintf(stderr, "fuzz configuration rejected: %s\n", cfg.error().message().c_str());
            std::abort();
        }
        return new Server(std::move(*cfg));
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto req = ovrin::net::parseHTTPRequest(std::string_view(reinterpret_cast<const char*>(data), size), kMaxRequest);
    if (req) (void)server().api.handle(*req);
    return 0;
}
