// store.dat, the stored subscription: read back at start (trimmed, its proxy
// tags listed, its servers hinted to the DNS) and built into the core's
// configuration for the first listed node when connecting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "config/builder.h"
#include "config/profile.h"
#include "dns/node_host_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = ovrin::Trimmed(std::string_view(reinterpret_cast<const char*>(data), size));
    auto tags = ovrin::config::ListProxyTags(text);
    if (!tags || tags->empty()) return 0;
    (void)ovrin::dns::hintServersByTag(text);
    (void)ovrin::config::Build(tags->front(), "rule", text, "secret", "/nonexistent/rulesets", false,
                               {"proxied.example"}, {"direct.example"});
    return 0;
}
