// URL parsing and reference resolution with the usual web semantics:
// scheme (lower-cased), user info, host with optional port and IPv6
// brackets, escaped path, raw query, fragment; relative references resolved
// against a base (redirects).
//
// Use:
//   auto u = net::ParseURL("https://user:pw@[::1]:8443/a%20b?x=1#f");
//   u->hostname() == "::1", u->port() == "8443", u->path == "/a b",
//   u->escapedPath() == "/a%20b", u->rawQuery == "x=1", u->requestURI() == "/a%20b?x=1"
//   base.resolveReference(*ParseURL("../c")) gives a new absolute URL.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovrin::net {

struct URL {
    std::string scheme;    // lower-cased; empty for a relative reference
    std::string opaque;    // "mailto:x" style: everything after the scheme's colon
    bool hasUser = false;  // an "@" part was present
    std::string username;  // unescaped
    std::string password;  // unescaped
    bool hasPassword = false;
    std::string host;      // "host" or "host:port"; IPv6 kept in brackets
    std::string path;      // unescaped
    std::string rawPath;   // the path as written, when it differs from escape(path)
    bool forceQuery = false;  // a "?" with nothing after it
    std::string rawQuery;  // as written, without "?"
    std::string fragment;  // unescaped, without "#"

    // The host without the port and without IPv6 brackets.
    std::string hostname() const;
    // The port digits, or empty.
    std::string port() const;
    // The path in escaped form (the original spelling when it was valid).
    std::string escapedPath() const;
    // The escaped path ("/" when empty) followed by "?" and the raw query.
    std::string requestURI() const;
    // The URL written out again.
    std::string toString() const;
    // `ref` resolved against this URL as the base.
    URL resolveReference(const URL& ref) const;
};

// Parses an absolute URL or a relative reference. Fails with
// `parse "<text>": <reason>` on control characters, bad escapes, a bad port,
// a missing "]" or a scheme-less reference whose first segment holds a colon.
Result<URL> ParseURL(std::string_view text);

// The URL's port number: the written port, else 443 for https and 80 for
// anything else. Fails with `invalid port "<text>"` outside 1 to 65535.
Result<uint16_t> PortOf(const URL& u);

}  // namespace ovrin::net
