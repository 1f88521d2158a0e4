#include <gtest/gtest.h>

#include "dns/dns_message.h"

namespace ovrin::dns {
namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

TEST(DNSMessage, QueryLayout) {
    auto q = BuildAQuery(0xBEEF, "Node.Example.com.");
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, bytes({0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}) + "\x04Node\x07" "Example\x03" "com" +
                      bytes({0, 0, 1, 0, 1}));
    auto question = ParseQuestion(*q);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->id, 0xBEEF);
    EXPECT_EQ(question->name, "node.example.com");
    EXPECT_EQ(question->type, kTypeA);

    for (const char* bad : {"", ".", "a..b", ".a"}) EXPECT_FALSE(BuildAQuery(1, bad)) << bad;
    EXPECT_FALSE(BuildAQuery(1, std::string(64, 'a') + ".com"));
    EXPECT_TRUE(BuildAQuery(1, std::string(63, 'a') + ".com"));
}

TEST(DNSMessage, ReplyWithCNAMEAndCompression) {
    Question q{7, "www.example.com", kTypeA};
    std::string reply = BuildReply(q, {{kTypeCNAME, "edge.example.net"}, {kTypeA, "198.51.100.1"},
                                       {kTypeAAAA, "ignored"}, {kTypeA, "198.51.100.2"}});
    // The AAAA record above is written as a name; it must be skipped, not read as A.
    auto r = ParseReply(reply);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->id, 7);
    EXPECT_TRUE(r->isResponse);
    EXPECT_EQ(r->rcode, 0);
    EXPECT_EQ(r->aRecords, (std::vector<std::string>{"198.51.100.1", "198.51.100.2"}));

    auto nx = ParseReply(BuildReply(q, {}, 3));
    ASSERT_TRUE(nx);
    EXPECT_EQ(nx->rcode, 3);
    EXPECT_TRUE(nx->aRecords.empty());
}

TEST(DNSMessage, MalformedReplies) {
    Question q{7, "a.b", kTypeA};
    std::string good = BuildReply(q, {{kTypeA, "1.2.3.4"}});
    // Every proper prefix is cut short somewhere and must fail cleanly.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(ParseReply(good.substr(0, n))) << n;
    }
    // A compression pointer to itself, and one pointing forward.
    std::string header = bytes({0, 1, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(ParseReply(header + bytes({0xC0, 12, 0, 1, 0, 1})));
    EXPECT_FALSE(ParseReply(header + bytes({0xC0, 40, 0, 1, 0, 1})));
    // Reserved label type bits.
    EXPECT_FALSE(ParseReply(header + bytes({0x80, 0, 0, 1, 0, 1})));
}

}  // namespace
}  // namespace ovrin::dns
