// Generated-input robustness: the HTTP parsers, the chunked decoder and the
// URL parser fed random, mutated and truncated input must never crash or
// read out of bounds (the sanitizer builds check the latter), and their
// results must keep their promises.
#include <gtest/gtest.h>

#include <random>

#include "net/http_message.h"
#include "net/url.h"

namespace ovrin::net {
namespace {

// With fixed seeds below, every run feeds the same inputs, so a failing round reproduces.
constexpr int kRounds = 20000;

// Random edits of a seed text, biased towards the bytes parsers care about.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}
    std::string mutate(std::string s) {
        // Sizing by sizeof - 1 drops only the terminating NUL, so the embedded \x00 stays in the
        // table as a byte of its own.
        static const char kSpecial[] = "\r\n:;%/?#[]@ 0123456789abcdefABCDEF-.\x00\xff";
        static const std::string special(kSpecial, sizeof kSpecial - 1);
        // One to eight edits per call.
        int edits = 1 + static_cast<int>(rng_() % 8);
        for (int i = 0; i < edits; ++i) {
            // pos ranges over 0..size so inserts can land at the end; the replace and erase cases
            // check pos < size themselves.
            size_t pos = s.empty() ? 0 : rng_() % (s.size() + 1);
            // Half the bytes come from the special table, the rest are any byte value.
            char c = rng_() % 2 ? special[rng_() % special.size()] : static_cast<char>(rng_());
            switch (rng_() % 4) {
                case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
                case 1: if (pos < s.size()) s[pos] = c; break;
                // Removes one to four bytes; erase clamps a count that runs past the end.
                case 2: if (pos < s.size()) s.erase(pos, 1 + rng_() % 4); break;
                // Copies a slice of up to 15 bytes from a random start back in; substr clamps the
                // length, and a start equal to size gives an empty slice.
                case 3: s.insert(pos, s.substr(rng_() % (s.size() + 1), rng_() % 16)); break;
            }
        }
        return s;
    }
    std::string random(size_t maxLen) {
        // Length is uniform over 0..maxLen, each byte uniform too.
        std::string s(rng_() % (maxLen + 1), '\0');
        for (char& c : s) c = static_cast<char>(rng_());
        return s;
    }
    uint32_t next() { return rng_(); }

private:
    std::mt19937 rng_;
};

const std::vector<std::string> kResponseSeeds = {
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n3\r\nabc\r\n0\r\nT: v\r\n\r\n",
    "HTTP/1.0 302 Found\r\nLocation: /next?a=b\r\n\r\nclose-delimited body",
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
};

TEST(ParserRobustness, HTTPResponses) {
    Mutator m(12345);
    for (int i = 0; i < kRounds; ++i) {
        const std::string& seed = kResponseSeeds[i % kResponseSeeds.size()];
        // Every fifth round is pure noise; the others mutate the seeds in turn.
        std::string msg = i % 5 == 0 ? m.random(200) : m.mutate(seed);
        size_t n = completeHTTPMessageLength(msg);
        // Whatever the parser decides, the length of a complete message must lie within the input.
        EXPECT_LE(n, msg.size());
        (void)completeHTTPMessageLength(msg, MessageKind::Request);
        (void)chunkedMessageLength(msg, m.next() % (msg.size() + 2));
        size_t limit = m.next() % 64;
        // A body that parses must respect the limit; limits of 0..63 are small enough that the
        // seeds' bodies often hit them.
        if (auto r = parseDirectHTTPResponse(msg, limit)) EXPECT_LE(r->body.size(), limit);
        if (auto r = decodeChunkedBody(msg, limit)) EXPECT_LE(r->size(), limit);
        (void)parseHTTPRequest(msg, limit);
        (void)parseHTTPHeaderBlock(msg);
    }
}

TEST(ParserRobustness, EveryTruncationOfValidMessages) {
    for (const std::string& seed : kResponseSeeds) {
        // n runs through 0..size inclusive, covering the empty prefix and the whole message.
        for (size_t n = 0; n <= seed.size(); ++n) {
            std::string part = seed.substr(0, n);
            size_t complete = completeHTTPMessageLength(part);
            EXPECT_LE(complete, part.size());
            (void)parseDirectHTTPResponse(part, 1 << 20);
            (void)decodeChunkedBody(part, 1 << 20);
        }
    }
}

TEST(ParserRobustness, URLs) {
    const std::vector<std::string> seeds = {
        "https://user:pw@[2001:db8::1]:8443/a%20b/c?q=1&r=%zz#frag",
        "http://example.com/sub/AbC123/",
        "//host:80/path",
        "../a/./b/../c?x",
        "mailto:someone@example.com",
    };
    Mutator m(777);
    // The base is the richest seed, with userinfo, bracketed host, port, query and fragment; the
    // loop's resolve checks need it to parse.
    auto base = ParseURL(seeds[0]);
    ASSERT_TRUE(base);
    for (int i = 0; i < kRounds; ++i) {
        std::string text = i % 5 == 0 ? m.random(80) : m.mutate(seeds[i % seeds.size()]);
        auto u = ParseURL(text);
        // Rejected inputs are fine; only accepted ones carry promises.
        if (!u) continue;
        (void)u->hostname();
        (void)u->port();
        (void)u->requestURI();
        // What the parser accepted writes out into something it accepts again.
        std::string written = u->toString();
        auto again = ParseURL(written);
        // The failing input and its written form both go into the message so the round can be
        // replayed.
        EXPECT_TRUE(again) << text << " -> " << written;
        // Resolution of any accepted reference must not crash, whatever its form.
        URL resolved = base->resolveReference(*u);
        (void)resolved.toString();
    }
}

}  // namespace
}  // namespace ovrin::net
