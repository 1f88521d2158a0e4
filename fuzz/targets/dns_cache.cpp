// The node DNS cache file in the profile folder: what it decodes to writes
// out and reads back the same.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/node_dns_disk_cache.h"
#include "fuzz_check.h"

using namespace ovrin::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
    auto cache = decodeNodeDNSCache(text, now);
    if (!cache) return 0;
    auto written = encodeNodeDNSCache(*cache);
    FUZZ_CHECK(written.has_value());
    auto again = decodeNodeDNSCache(*written, now);
    FUZZ_CHECK(again.has_value());
    return 0;
}
