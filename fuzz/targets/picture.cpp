// Pictures the user picks, drops or copies: format detection, the decoders
// and the whole QR search.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qr/qr_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ovrin::qr::DecodeQRFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
