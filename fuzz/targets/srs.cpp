// Rule-set files (.srs): the reader over a whole file (zlib inside) and the
// decoder of the uncompressed body, whose rules encode back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "srs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)ovrin::srs::Read(bytes);
    if (auto rules = ovrin::srs::DecodeRules(bytes)) {
        auto again = ovrin::srs::DecodeRules(ovrin::srs::EncodeRules(*rules));
        FUZZ_CHECK(again.has_value() && *again == *rules);
    }
    return 0;
}
