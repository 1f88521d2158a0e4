// What netstat, tasklist and taskkill print (in any language and code page)
// as port reclaim reads it. The first byte picks the port asked about.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/port_reclaim.h"

using namespace ovrin::session;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int port = data[0] & 1 ? ovrin::kControlAPIPort : ovrin::kMixedPort;
    std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)parseNetstatListeningPID(output, ovrin::kLoopbackHost, port);
    (void)parseTasklistImageName(output, 4312);
    (void)taskkillSaysProcessGone(output);
    return 0;
}
