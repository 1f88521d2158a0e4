// Generated-input robustness of the DNS decoder: random bytes, mutated
// replies and every truncation must fail cleanly or yield well-formed A
// records, never read out of bounds (checked by the sanitizer builds).
#include <gtest/gtest.h>

#include <random>

#include "dns/dns_message.h"
#include "net/socket.h"

namespace ovrin::dns {
namespace {

TEST(DNSRobustness, RandomAndMutatedReplies) {
    std::mt19937 rng(4242);
    Question q{99, "node.example.com", kTypeA};
    const std::string seed = BuildReply(q, {{kTypeCNAME, "edge.example.net"}, {kTypeA, "198.51.100.1"},
                                            {kTypeA, "198.51.100.2"}});
    for (int i = 0; i < 30000; ++i) {
        std::string msg = seed;
        if (i % 4 == 0) {
            msg.assign(rng() % 300, '\0');
            for (char& c : msg) c = static_cast<char>(rng());
        } else {
            int edits = 1 + static_cast<int>(rng() % 6);
            for (int e = 0; e < edits; ++e) {
                size_t pos = rng() % msg.size();
                // Pointer bytes (0xC0) and counts are the interesting ones.
                msg[pos] = rng() % 3 == 0 ? static_cast<char>(0xC0 | (rng() % 4)) : static_cast<char>(rng());
            }
            msg.resize(rng() % (msg.size() + 1) + (i % 2 ? 0 : msg.size() / 2));
        }
        auto r = ParseReply(msg);
        (void)ParseQuestion(msg);
        if (!r) continue;
        for (const std::string& ip : r->aRecords) EXPECT_TRUE(net::IsIPv4Literal(ip)) << ip;
    }
}

}  // namespace
}  // namespace ovrin::dns
