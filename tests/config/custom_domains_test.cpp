/*
 * Tests how user-entered routing domains are read and kept. ParseDomainFromRuleInput pulls a
 * lowercase domain out of a URL or host text, and NormalizeCustomDomain and SanitizeCustomDomains
 * tidy stored entries. normalizeCustomRoutingLists merges the direct and proxy lists under a
 * shared limit. withCustomDomainAdded and withCustomDomainRemoved return changed lists or one of
 * four fixed errors, which are compared by identity.
 */
#include "config/custom_domains.h"

#include <gtest/gtest.h>

namespace ovrin::config {
namespace {

using Lists = std::vector<std::string>;

// The scheme, user info, port, path, query and fragment are stripped and the host lowercased. A
// leading "*." or "." and a trailing dot are removed. Single-label hosts such as localhost are
// "invalid domain". IPv4 and IPv6 addresses, with or without brackets and ports, get the IP
// message. Blank input is "empty input". A scheme starting with a digit, a non-numeric port or an
// unclosed bracket fails with a "parse " prefix.
TEST(ParseDomainFromRuleInput, Inputs) {
    struct Case {
        const char* input;
        const char* domain;  // nullptr: failure
        const char* error;
    } cases[] = {
        {"https://Shop.Example.com/path/x?q=1#frag", "shop.example.com", nullptr},
        {"http://user:pw@shop.example.com:8080/", "shop.example.com", nullptr},
        {"Example.COM:8443/x", "example.com", nullptr},
        {"*.example.com.", "example.com", nullptr},
        {".example.com", "example.com", nullptr},
        {"  example.com?x=1 ", "example.com", nullptr},
        {"example.com#top", "example.com", nullptr},
        {"localhost", nullptr, "invalid domain"},
        {"http://localhost:80/", nullptr, "invalid domain"},
        {"192.0.2.7", nullptr, "ip is not supported, please use domain"},
        {"192.0.2.7:80", nullptr, "ip is not supported, please use domain"},
        {"[2001:db8::1]:443", nullptr, "ip is not supported, please use domain"},
        {"2001:db8::1", nullptr, "ip is not supported, please use domain"},
        {"https://[2001:db8::1]:443/", nullptr, "ip is not supported, please use domain"},
        {"   ", nullptr, "empty input"},
        {"/path/only", nullptr, "invalid domain"},
        {"*.", nullptr, "invalid domain"},
        {"1a://host.example:x/", nullptr, "parse "},
        {"https://host.example:80x/", nullptr, "parse "},
        {"https://[::1/", nullptr, "parse "},
    };
    for (const auto& c : cases) {
        auto r = ParseDomainFromRuleInput(c.input);
        if (c.domain) {
            ASSERT_TRUE(r) << c.input << ": " << r.error().message();
            EXPECT_EQ(*r, c.domain) << c.input;
        } else {
            ASSERT_FALSE(r) << c.input << " -> " << *r;
            EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.input << ": " << r.error().message();
        }
    }
}

// Input is trimmed and lowercased, and a single leading "*." or "." and a single trailing dot are
// removed. That is why "*.*.x.y" keeps one "*." and "..x.y.." keeps a dot at each end.
TEST(NormalizeCustomDomain, RemovesOneOfEach) {
    EXPECT_EQ(NormalizeCustomDomain("  *.A.Example.COM. "), "a.example.com");
    EXPECT_EQ(NormalizeCustomDomain("*.*.x.y"), "*.x.y");
    EXPECT_EQ(NormalizeCustomDomain("..x.y.."), ".x.y.");
    // Sanitizing normalizes each entry, drops the ones that end up empty, and keeps only the first
    // of duplicates: "A.com" and "a.com." both become "a.com".
    EXPECT_EQ(SanitizeCustomDomains({"A.com", "a.com.", "", " ", "b.com"}), (Lists{"a.com", "b.com"}));
}

// A domain in both lists stays only in direct, so "b.com" and "A.COM" leave proxy. The total is
// capped at five, filled from direct first. Three direct plus four proxy leaves two proxy entries,
// and six direct are cut to five with proxy emptied.
TEST(NormalizeCustomRoutingLists, DirectWinsAndLimitKeepsDirectFirst) {
    auto both = normalizeCustomRoutingLists({"a.com", "B.com"}, {"b.com", "c.com", "A.COM"});
    EXPECT_EQ(both.direct, (Lists{"a.com", "b.com"}));
    EXPECT_EQ(both.proxy, (Lists{"c.com"}));

    auto seven = normalizeCustomRoutingLists({"d1.com", "d2.com", "d3.com"}, {"p1.com", "p2.com", "p3.com", "p4.com"});
    EXPECT_EQ(seven.direct, (Lists{"d1.com", "d2.com", "d3.com"}));
    EXPECT_EQ(seven.proxy, (Lists{"p1.com", "p2.com"}));

    auto manyDirect = normalizeCustomRoutingLists({"1.a", "2.a", "3.a", "4.a", "5.a", "6.a"}, {"p.a"});
    EXPECT_EQ(manyDirect.direct, (Lists{"1.a", "2.a", "3.a", "4.a", "5.a"}));
    EXPECT_TRUE(manyDirect.proxy.empty());
}

// The first list is direct and the second proxy, and the third argument true means proxy. Adding a
// domain to the list that already holds it is a duplicate; adding it to the other list moves it.
TEST(CustomRoutingChanges, AddDuplicateMoveAndLimit) {
    CustomRoutingLists lists{{"example.com"}, {}};
    auto dup = withCustomDomainAdded(lists, "EXAMPLE.com", false);
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().is(ErrCustomRoutingDuplicate()));

    auto moved = withCustomDomainAdded(lists, "EXAMPLE.com", true);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->direct.empty());
    EXPECT_EQ(moved->proxy, (Lists{"example.com"}));

    // Five domains fill the limit, so a new domain is refused on either side.
    CustomRoutingLists full{{"a.com", "b.com", "example.com"}, {"c.com", "d.com"}};
    auto sixth = withCustomDomainAdded(full, "e.com", true);
    ASSERT_FALSE(sixth);
    EXPECT_TRUE(sixth.error().is(ErrCustomRoutingLimit()));
    auto sixthDirect = withCustomDomainAdded(full, "e.com", false);
    ASSERT_FALSE(sixthDirect);
    EXPECT_TRUE(sixthDirect.error().is(ErrCustomRoutingLimit()));

    // Moving an existing domain keeps the total at five, so it is allowed when full and appended
    // to the end of proxy.
    auto moveWhenFull = withCustomDomainAdded(full, "Example.COM", true);
    ASSERT_TRUE(moveWhenFull);
    EXPECT_EQ(moveWhenFull->direct, (Lists{"a.com", "b.com"}));
    EXPECT_EQ(moveWhenFull->proxy, (Lists{"c.com", "d.com", "example.com"}));

    // The invalid error prefixes "invalid custom routing domain: " to the text from
    // ParseDomainFromRuleInput.
    auto bad = withCustomDomainAdded(lists, "localhost", true);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(ErrCustomRoutingInvalid()));
    EXPECT_EQ(bad.error().message(), "invalid custom routing domain: invalid domain");
    auto ip = withCustomDomainAdded(lists, "[2001:db8::1]:443", true);
    EXPECT_EQ(ip.error().message(), "invalid custom routing domain: ip is not supported, please use domain");
    auto blank = withCustomDomainAdded(lists, " ", true);
    EXPECT_EQ(blank.error().message(), "invalid custom routing domain: empty input");
}

// Removal matches after normalizing the input, whichever list holds the domain.
TEST(CustomRoutingChanges, Remove) {
    CustomRoutingLists lists{{"shop.example.com"}, {"x.com"}};
    auto r = withCustomDomainRemoved(lists, " SHOP.Example.com ");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->direct.empty());
    EXPECT_EQ(r->proxy, (Lists{"x.com"}));

    auto missing = withCustomDomainRemoved(lists, "nope.com");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrCustomRoutingNotFound()));

    // " *. " normalizes to nothing, which removal reports as "empty domain" rather than the
    // parser's "empty input".
    auto empty = withCustomDomainRemoved(lists, " *. ");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().is(ErrCustomRoutingInvalid()));
    EXPECT_EQ(empty.error().message(), "invalid custom routing domain: empty domain");
}

TEST(CustomRoutingErrors, FixedTexts) {
    EXPECT_EQ(ErrCustomRoutingLimit().message(), "custom routing domain limit reached");
    EXPECT_EQ(ErrCustomRoutingDuplicate().message(), "custom routing domain already exists");
    EXPECT_EQ(ErrCustomRoutingNotFound().message(), "custom routing domain not found");
    EXPECT_EQ(ErrCustomRoutingInvalid().message(), "invalid custom routing domain");
    // is() compares error identity, not text: a new error with the same message is not the limit
    // error.
    EXPECT_FALSE(Error::New("custom routing domain limit reached").is(ErrCustomRoutingLimit()));
}

}  // namespace
}  // namespace ovrin::config
