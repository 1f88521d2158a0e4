// Subscription profiles as a server sends them: the profile parser, the
// proxy tags the client lists and the server hints the DNS uses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/profile.h"
#include "dns/node_host_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ovrin::config::parseProfile(text);
    (void)ovrin::config::ListProxyTags(text);
    (void)ovrin::dns::hintServersByTag(text);
    return 0;
}
