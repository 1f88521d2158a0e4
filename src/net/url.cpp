/*
 * Parses and formats URLs. ParseURL cuts off the fragment, then parseInto takes the scheme, query,
 * opaque part, authority (user info and host) and path, and unescapes each under the rules of its
 * Mode. The path is kept decoded, and the raw escaped form is kept too when it differs from the
 * canonical escaping, so escapedPath, requestURI and toString can write back what was received.
 * The host field keeps any ":port", which hostname and port split on demand. resolveReference
 * joins a reference onto a base URL and removes dot segments.
 */
#include "net/url.h"

#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace ovrin::net {
namespace {

// Selects which characters shouldEscape, escape and unescape treat as special for each part of a
// URL.
enum class Mode { Path, Host, UserPassword, Fragment };

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `c` must be percent-escaped in the given part of a URL.
bool shouldEscape(unsigned char c, Mode mode) {
    // Unreserved characters never need escaping. Examples: a space is escaped in every mode; in
    // Path '?' is escaped but '/' is not; in UserPassword '@', '/', '?' and ':' are escaped but
    // '$' is not.
    if (isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') return false;
    if (mode == Mode::Host) {
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
            case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
                return false;
        }
    }
    // Host reaches this switch only with '/', '?' or '@', since its other delimiters already
    // returned false, and it escapes them.
    switch (c) {
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            switch (mode) {
                case Mode::Path: return c == '?';
                case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
                case Mode::Fragment: return false;
                case Mode::Host: return true;
            }
    }
    if (mode == Mode::Fragment) {
        switch (c) {
            case '!': case '(': case ')': case '*': return false;
        }
    }
    return true;
}

// Uses uppercase hex: "a b" in Path mode becomes "a%20b".
std::string escape(std::string_view s, Mode mode) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (shouldEscape(c, mode)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Decodes %XX escapes; the reason text on failure.
std::optional<std::string> unescape(std::string_view s, Mode mode, std::string& reason) {
    // Decodes each %XX into one byte. A '%' too close to the end fails: for "%4", i + 2 = 2 is not
    // below the size 2, and the reason quotes at most three characters.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size()) {
                reason = Format("invalid URL escape %q", s.substr(i, 3));
                return std::nullopt;
            }
            int hi = hexValue(static_cast<unsigned char>(s[i + 1]));
            int lo = hexValue(static_cast<unsigned char>(s[i + 2]));
            if (hi < 0 || lo < 0) {
                reason = Format("invalid URL escape %q", s.substr(i, 3));
                return std::nullopt;
            }
            // In a host name only bytes beyond ASCII may be escaped (and "%25",
            // for IPv6 zones): an escaped ':' or '@' would turn into a port or
            // user part when the URL is written out and read again.
            if (mode == Mode::Host && hi < 8 && s.substr(i, 3) != "%25") {
                reason = Format("invalid URL escape %q", s.substr(i, 3));
                return std::nullopt;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            continue;
        }
        // Literal ASCII in a host must be a character Host mode leaves unescaped, while bytes of
        // 0x80 and above pass raw: "a b" fails on the space.
        if (mode == Mode::Host && c < 0x80 && shouldEscape(c, Mode::Host)) {
            reason = Format("invalid character %q in host name", std::string(1, static_cast<char>(c)));
            return std::nullopt;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Whether `s` is already in a valid escaped form for `mode`.
bool validEncoded(std::string_view s, Mode mode) {
    // Reserved characters and '%' are always accepted, and anything else must need no escape in
    // `mode`. Escapes are not checked here for being well formed; escapedPath decodes them and
    // compares afterwards.
    for (unsigned char c : s) {
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case ';': case '=': case ':': case '@': case '[': case ']': case '%':
                continue;
        }
        if (shouldEscape(c, mode)) return false;
    }
    return true;
}

// Empty, or ':' followed only by digits: ":8080" and ":" pass, ":80a" fails. The number's range is
// checked later by PortOf.
bool validOptionalPort(std::string_view p) {
    if (p.empty()) return true;
    if (p[0] != ':') return false;
    for (char c : p.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Only the characters that may stand raw in user info; escapes are decoded and checked later by
// unescape.
bool validUserinfo(std::string_view s) {
    for (unsigned char c : s) {
        if (isAlnum(c)) continue;
        switch (c) {
            case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
            case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
                continue;
        }
        return false;
    }
    return true;
}

// In the bracket form only the text after the last ']' is checked as a port, so "[::1]:443"
// passes. Otherwise the text from the last ':' must be a port, so "example.com:x" fails. Since '%'
// is refused up front, the closing unescape decodes nothing and only checks characters.
std::optional<std::string> parseHost(std::string_view host, std::string& reason) {
    // A host is written out again in the request's Host line and sent as the
    // TLS server name; an escape could smuggle a line break into either.
    if (host.find('%') != std::string_view::npos) {
        reason = "invalid character \"%\" in host name";
        return std::nullopt;
    }
    if (!host.empty() && host[0] == '[') {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos) {
            reason = "missing ']' in host";
            return std::nullopt;
        }
        std::string_view colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort)) {
            reason = Format("invalid port %q after host", colonPort);
            return std::nullopt;
        }
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort)) {
            reason = Format("invalid port %q after host", colonPort);
            return std::nullopt;
        }
    }
    return unescape(host, Mode::Host, reason);
}

// rawPath is kept only when the input's escaping differs from the canonical one. "/a%2Fb" decodes
// to "/a/b", which re-escapes as "/a/b", so rawPath stays "/a%2Fb". "/a%20b" re-escapes to itself,
// so rawPath is empty.
bool setPath(URL& u, std::string_view escaped, std::string& reason) {
    auto path = unescape(escaped, Mode::Path, reason);
    if (!path) return false;
    u.path = *path;
    std::string normal = escape(u.path, Mode::Path);
    u.rawPath = escaped == normal ? std::string() : std::string(escaped);
    return true;
}

// Removes "." and ".." segments after joining a reference onto a base path.
std::string resolvePath(std::string_view base, std::string_view ref) {
    // A relative reference replaces the base's last segment. With base "/a/b/c" and reference
    // "../d", full is "/a/b/../d" and the result is "/a/d".
    std::string full;
    if (ref.empty()) {
        full = base;
    } else if (ref[0] != '/') {
        size_t slash = base.rfind('/');
        full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
        full += ref;
    } else {
        full = ref;
    }
    // An empty base with an empty reference gives an empty path, not "/".
    if (full.empty()) return {};

    // An absolute path's leading empty segment produces a doubled slash here, such as "//a", which
    // the erase at the end trims.
    std::string dst = "/";
    bool first = true;
    std::string_view remaining = full;
    std::string_view elem;
    bool found = true;
    while (found) {
        size_t slash = remaining.find('/');
        found = slash != std::string_view::npos;
        elem = remaining.substr(0, slash);
        remaining = found ? remaining.substr(slash + 1) : std::string_view();
        if (elem == ".") {
            first = false;
            continue;
        }
        // ".." drops the last segment kept so far; with nothing left, the path stays at "/".
        if (elem == "..") {
            std::string str = dst.substr(1);
            size_t index = str.rfind('/');
            dst = "/";
            if (index == std::string::npos) {
                first = true;
            } else {
                dst += str.substr(0, index);
            }
        } else {
            if (!first) dst += '/';
            dst += elem;
            first = false;
        }
    }
    // A trailing "." or ".." leaves a directory path: "/a/b/.." becomes "/a/".
    if (elem == "." || elem == "..") dst += '/';
    if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
    return dst;
}

// Splits "scheme:" off; an empty scheme when there is none.
bool splitScheme(std::string_view raw, std::string& scheme, std::string_view& rest, std::string& reason) {
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) {
                reason = "missing protocol scheme";
                return false;
            }
            scheme.assign(raw.substr(0, i));
            for (char& ch : scheme) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            rest = raw.substr(i + 1);
            return true;
        }
        break;
    }
    rest = raw;
    return true;
}

bool parseInto(URL& u, std::string_view raw, std::string& reason) {
    // Any byte below 0x20, or DEL, fails the whole URL, tabs and line breaks included.
    for (unsigned char c : raw) {
        if (c < 0x20 || c == 0x7f) {
            reason = "net/url: invalid control character in URL";
            return false;
        }
    }
    std::string_view rest;
    if (!splitScheme(raw, u.scheme, rest, reason)) return false;

    // A single '?' at the very end sets forceQuery, so "/a?" writes back with its '?'. Otherwise
    // the first '?' splits: "/a?b?" gives the query "b?".
    if (rest.size() > 0 && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
        u.forceQuery = true;
        rest.remove_suffix(1);
    } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
        u.rawQuery.assign(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    // With a scheme and no leading '/', the rest is opaque and its path is not parsed:
    // "mailto:x@y" gives the opaque part "x@y".
    if (rest.empty() || rest[0] != '/') {
        if (!u.scheme.empty()) {
            u.opaque.assign(rest);
            return true;
        }
        size_t colon = rest.find(':');
        if (colon != std::string_view::npos && colon < rest.find('/')) {
            reason = "first path segment in URL cannot contain colon";
            return false;
        }
    }

    // Without a scheme, "///x" is read as a path rather than an empty authority.
    if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        size_t slash = authority.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        authority = authority.substr(0, slash);

        std::string_view hostPart = authority;
        // The last '@' ends the user info, so earlier '@' characters stay inside it; the password
        // starts after the first ':'.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            hostPart = authority.substr(at + 1);
            if (!validUserinfo(userinfo)) {
                reason = "net/url: invalid userinfo";
                return false;
            }
            u.hasUser = true;
            size_t colon = userinfo.find(':');
            auto name = unescape(userinfo.substr(0, colon), Mode::UserPassword, reason);
            if (!name) return false;
            u.username = *name;
            if (colon != std::string_view::npos) {
                auto pw = unescape(userinfo.substr(colon + 1), Mode::UserPassword, reason);
                if (!pw) return false;
                u.password = *pw;
                u.hasPassword = true;
            }
        }
        auto host = parseHost(hostPart, reason);
        if (!host) return false;
        u.host = *host;
    }
    return setPath(u, rest, reason);
}

}  // namespace

Result<uint16_t> PortOf(const URL& u) {
    std::string text = u.port();
    // With no port text, and also for a bare "host:", https defaults to 443 and any other scheme
    // to 80.
    if (text.empty()) return static_cast<uint16_t>(u.scheme == "https" ? 443 : 80);
    auto port = ParsePort(text);
    if (!port) return Fail(Format("invalid port %q", text));
    return *port;
}

// The fragment is cut at the first '#' before anything else is parsed, then unescaped in Fragment
// mode; error messages quote the whole input.
Result<URL> ParseURL(std::string_view text) {
    URL u;
    std::string reason;
    std::string_view rest = text;
    std::string_view frag;
    bool hasFragment = false;
    if (size_t hash = text.find('#'); hash != std::string_view::npos) {
        rest = text.substr(0, hash);
        frag = text.substr(hash + 1);
        hasFragment = true;
    }
    if (!parseInto(u, rest, reason)) return Fail(Format("parse %q: %s", text, reason));
    if (hasFragment) {
        auto f = unescape(frag, Mode::Fragment, reason);
        if (!f) return Fail(Format("parse %q: %s", text, reason));
        u.fragment = *f;
    }
    return u;
}


// Drops a ":port" unless that colon sits inside the brackets, then strips the brackets: "[::1]:80"
// and "[::1]" both give "::1".
std::string URL::hostname() const {
    std::string_view h = host;
    if (size_t colon = h.rfind(':'); colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
        if (h[0] != '[' || h.rfind(']') < colon) h = h.substr(0, colon);
    }
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return std::string(h);
}

// "example.com:8080" gives "8080"; "[::1]" gives "" because ":1]" is not a valid port.
std::string URL::port() const {
    std::string_view h = host;
    size_t colon = h.rfind(':');
    if (colon == std::string_view::npos || !validOptionalPort(h.substr(colon))) return {};
    if (h[0] == '[' && h.rfind(']') > colon) return {};
    return std::string(h.substr(colon + 1));
}

std::string URL::escapedPath() const {
    // rawPath is used only while it is valid for a path and still decodes to the current path, so
    // assigning a new path makes the stale rawPath be ignored.
    if (!rawPath.empty() && validEncoded(rawPath, Mode::Path)) {
        std::string reason;
        auto decoded = unescape(rawPath, Mode::Path, reason);
        if (decoded && *decoded == path) return rawPath;
    }
    // "*" is written as is, since escaping would turn it into "%2A".
    if (path == "*") return "*";
    return escape(path, Mode::Path);
}

// An empty path is sent as "/": a path "" with the query "x=1" gives "/?x=1".
std::string URL::requestURI() const {
    std::string out = opaque.empty() ? escapedPath() : opaque;
    if (out.empty()) out = "/";
    if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
    return out;
}

std::string URL::toString() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (!opaque.empty()) {
        out += opaque;
    } else {
        if (!scheme.empty() || !host.empty() || hasUser) {
            if (!host.empty() || !path.empty() || hasUser) out += "//";
            if (hasUser) {
                out += escape(username, Mode::UserPassword);
                if (hasPassword) out += ":" + escape(password, Mode::UserPassword);
                out += "@";
            }
            // Written as parsed: a host holds no escapes (they are refused),
            // and its non-ASCII bytes stay as they are.
            out += host;
        }
        std::string p = escapedPath();
        // A path without a leading slash gets one after a host, so it does not run into the host.
        if (!p.empty() && p[0] != '/' && !host.empty()) out += "/";
        // A relative path whose first segment holds a colon would read back
        // as a scheme: "./" in front keeps it a path (RFC 3986, 4.2).
        if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
        // Without an authority a path cannot start with "//" (it would read
        // back as one): "/." in front keeps it a path (RFC 3986, 3.3).
        if (out.empty() && p.starts_with("//")) out += "/.";
        out += p;
    }
    if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
    // The fragment is written only when non-empty, escaped in Fragment mode.
    if (!fragment.empty()) out += "#" + escape(fragment, Mode::Fragment);
    return out;
}

// A reference with a scheme, host or user info is taken whole, with only its dot segments removed.
// An opaque reference drops the authority and path. Otherwise the base's authority is used, and
// the paths are merged by resolvePath.
URL URL::resolveReference(const URL& ref) const {
    URL out = ref;
    std::string reason;
    if (ref.scheme.empty()) out.scheme = scheme;
    if (!ref.scheme.empty() || !ref.host.empty() || ref.hasUser) {
        // An empty reference path makes resolvePath only clean this path: "/a/./b" becomes "/a/b".
        setPath(out, resolvePath(ref.escapedPath(), ""), reason);
        return out;
    }
    if (!ref.opaque.empty()) {
        out.hasUser = false;
        out.username.clear();
        out.password.clear();
        out.hasPassword = false;
        out.host.clear();
        out.path.clear();
        out.rawPath.clear();
        return out;
    }
    if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
        out.rawQuery = rawQuery;
        if (ref.fragment.empty()) out.fragment = fragment;
    }
    out.host = host;
    out.hasUser = hasUser;
    out.username = username;
    out.password = password;
    out.hasPassword = hasPassword;
    setPath(out, resolvePath(escapedPath(), ref.escapedPath()), reason);
    return out;
}

}  // namespace ovrin::net
