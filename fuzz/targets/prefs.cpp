// prefs.json as found on disk (hand-edited, cut short, from an older
// version): what it parses to writes out and parses back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings.h"
#include "fuzz_check.h"

using namespace ovrin::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = parseSettings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!s) return 0;
    std::string written = encodeSettings(*s);
    auto again = parseSettings(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(encodeSettings(*again) == written);
    return 0;
}
