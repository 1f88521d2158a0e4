/*
 * Table-driven checks of ParseURL: how a URL splits into parts and unescapes, which inputs are
 * rejected and with which message, how requestURI and toString write a URL back out, and how
 * references resolve against a fixed base. Each row runs under SCOPED_TRACE so a failure names its
 * input.
 */
#include <gtest/gtest.h>

#include "net/url.h"

namespace ovrin::net {
namespace {

// An expected part that the input lacks is written as an empty string.
struct ParseCase {
    const char* in;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
    // escapedPath is the path as it is written out, which can differ from path in its escapes.
    const char* escapedPath;
    const char* rawQuery;
    const char* fragment;
};

TEST(URLParse, Parts) {
    // The rows show that scheme is lowercased while host keeps its case, brackets are dropped only
    // in hostname, path is unescaped (%2F included) while escapedPath keeps the written escapes
    // and adds %20 for a bare space, a bad escape in the query stays raw, and an empty port after
    // ':' is accepted.
    const ParseCase cases[] = {
        {"http://example.com", "http", "example.com", "example.com", "", "", "", "", ""},
        {"HTTPS://Example.COM:8443/sub/abc?x=1&y=2#frag", "https", "Example.COM:8443", "Example.COM", "8443",
         "/sub/abc", "/sub/abc", "x=1&y=2", "frag"},
        {"http://[::1]:8080/a", "http", "[::1]:8080", "::1", "8080", "/a", "/a", "", ""},
        {"http://[fe80::1]/", "http", "[fe80::1]", "fe80::1", "", "/", "/", "", ""},
        {"http://h/a%20b/c%2Fd", "http", "h", "h", "", "/a b/c/d", "/a%20b/c%2Fd", "", ""},
        {"http://h/a b", "http", "h", "h", "", "/a b", "/a%20b", "", ""},
        {"http://h/p?q=a%zz", "http", "h", "h", "", "/p", "/p", "q=a%zz", ""},
        {"http://h:/p", "http", "h:", "h", "", "/p", "/p", "", ""},
        {"/rel/path?x", "", "", "", "", "/rel/path", "/rel/path", "x", ""},
        {"//other.host/x", "", "other.host", "other.host", "", "/x", "/x", "", ""},
        {"http://h/%E4%B8%AD", "http", "h", "h", "", "/\xE4\xB8\xAD", "/%E4%B8%AD", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto u = ParseURL(c.in);
        ASSERT_TRUE(u) << u.error().message();
        EXPECT_EQ(u->scheme, c.scheme);
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->hostname(), c.hostname);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->path, c.path);
        EXPECT_EQ(u->escapedPath(), c.escapedPath);
        EXPECT_EQ(u->rawQuery, c.rawQuery);
        EXPECT_EQ(u->fragment, c.fragment);
    }
}

TEST(URLParse, UserInfo) {
    // The escaped '@' and ':' decode only after the split at the real '@', so they end neither the
    // user nor the password early.
    auto u = ParseURL("http://us%40er:p%3Aw@h/");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->hasUser);
    EXPECT_EQ(u->username, "us@er");
    EXPECT_TRUE(u->hasPassword);
    EXPECT_EQ(u->password, "p:w");
    EXPECT_EQ(u->hostname(), "h");
}

TEST(URLParse, Errors) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:abc/", "invalid port \":abc\" after host"},
        {"http://[::1/", "missing ']' in host"},
        {"http://h/%zz", "invalid URL escape \"%zz\""},
        {"http://h/%4", "invalid URL escape \"%4\""},
        {"http://h\n/", "invalid control character"},
        {"http://a b/", "invalid character \" \" in host name"},
        // Escapes in a host would reach the Host line and the TLS server name.
        {"http://h%0d%0aX-Injected%3a1/", "invalid character \"%\" in host name"},
        {"http://h%2ecom/", "invalid character \"%\" in host name"},
        {"http://[fe80::1%25eth0]/", "invalid character \"%\" in host name"},
        {":foo", "missing protocol scheme"},
        {"a:b/c", ""},  // a scheme with an opaque part is fine
        {"1a:b", "first path segment in URL cannot contain colon"},
        {"http://u{x@h/", "invalid userinfo"},
        // Found by fuzzing: an escaped ':' or '@' in the host wrote out into a
        // URL that did not parse again. No escape is taken in a host at all,
        // beyond ASCII and IPv6 zones included.
        {"http://usp%3Aw%40/", "invalid character \"%\" in host name"},
        {"http://h%2Fx/", "invalid character \"%\" in host name"},
        {"http://h%C3%A9/", "invalid character \"%\" in host name"},
        {"http://[fe80::1%25en0]/", "invalid character \"%\" in host name"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        auto u = ParseURL(in);
        // An empty expected message marks an input that must be accepted.
        if (std::string(want).empty()) {
            EXPECT_TRUE(u);
            continue;
        }
        ASSERT_FALSE(u);
        // Messages match by substring, so rows carry only the telling part.
        EXPECT_NE(u.error().message().find(want), std::string::npos) << u.error().message();
    }
}

TEST(URLParse, RequestURIAndString) {
    // requestURI keeps the path's escapes and the query but drops scheme, host, port and fragment.
    auto u = ParseURL("https://h:444/a%20b?x=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->requestURI(), "/a%20b?x=1");
    EXPECT_EQ(u->toString(), "https://h:444/a%20b?x=1#frag");
    auto bare = ParseURL("http://h");
    ASSERT_TRUE(bare);
    // An empty path becomes "/" for the request line.
    EXPECT_EQ(bare->requestURI(), "/");
    // Found by fuzzing: a relative path whose first segment has an escaped
    // colon (and a blank, so it is escaped anew) wrote out as "a:b%20c/d",
    // which reads back as a scheme.
    auto colon = ParseURL("a%3Ab c/d");
    ASSERT_TRUE(colon);
    // The "./" prefix keeps the colon from reading as a scheme; the blank is escaped but the colon
    // is not.
    EXPECT_EQ(colon->toString(), "./a:b%20c/d");
    auto again = ParseURL(colon->toString());
    ASSERT_TRUE(again);
    // The written form is stable: parsing and writing it again gives the same text.
    EXPECT_EQ(again->toString(), "./a:b%20c/d");
    // Found by fuzzing too: a path of "//" without a host wrote out as an
    // authority.
    auto slashes = ParseURL("/%2Fuser@host>/p");
    ASSERT_TRUE(slashes);
    // "/." before the "//" keeps it from reading as an authority, and '>' is escaped as %3E.
    EXPECT_EQ(slashes->toString(), "/.//user@host%3E/p");
    auto back = ParseURL(slashes->toString());
    ASSERT_TRUE(back);
    // An empty host on reading back shows that no authority was made.
    EXPECT_TRUE(back->host.empty());
}

TEST(URLResolve, References) {
    // The reference-resolution examples of RFC 3986 section 5.4.
    auto base = ParseURL("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // Among the rows, an empty reference returns the base whole, "?y" replaces only the query,
    // "#s" keeps it, and surplus ".." segments stop at the root rather than failing.
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"https://other:8443/x?y", "https://other:8443/x?y"},
    };
    for (const auto& [ref, want] : cases) {
        SCOPED_TRACE(ref);
        auto r = ParseURL(ref);
        ASSERT_TRUE(r) << r.error().message();
        // Each reference must parse on its own first; the resolved URL is then compared as text.
        EXPECT_EQ(base->resolveReference(*r).toString(), want);
    }
}

}  // namespace
}  // namespace ovrin::net
