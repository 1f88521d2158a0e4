// DNS messages: replies from upstream servers and questions to the local
// DNS stand-ins; a question read is answered again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/dns_message.h"
#include "fuzz_check.h"
#include "net/socket.h"

using namespace ovrin::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view msg(reinterpret_cast<const char*>(data), size);
    if (auto r = ParseReply(msg))
        for (const auto& ip : r->aRecords) FUZZ_CHECK(ovrin::net::IsIPv4Literal(ip));
    if (auto q = ParseQuestion(msg)) {
        std::string reply = BuildReply(*q, {{kTypeCNAME, "edge.example.net"}, {kTypeA, "198.51.100.1"}});
        (void)ParseReply(reply);
    }
    return 0;
}
