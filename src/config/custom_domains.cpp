/*
 * Turns what the user types into a normalised domain and keeps the direct and proxy lists
 * consistent under a joint limit. ParseDomainFromRuleInput takes a link through urlHostName, or
 * any other text through splitHostPort. It then normalises the host and rejects IP literals and
 * names without a dot. The list operations build and return new lists rather than changing their
 * input. sanitizeBoth gives the direct list priority, so a domain never stays in both lists.
 * Errors are returned as fixed values that callers compare by identity.
 */
#include "config/custom_domains.h"

#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "config/ip_text.h"

namespace ovrin::config {

// The function-local static is built once, on first use, so every call returns the same object.
const Error& ErrCustomRoutingLimit() {
    static const Error e = Error::New("custom routing domain limit reached");
    return e;
}
const Error& ErrCustomRoutingDuplicate() {
    static const Error e = Error::New("custom routing domain already exists");
    return e;
}
const Error& ErrCustomRoutingNotFound() {
    static const Error e = Error::New("custom routing domain not found");
    return e;
}
const Error& ErrCustomRoutingInvalid() {
    static const Error e = Error::New("invalid custom routing domain");
    return e;
}

// Example: "  *.Example.COM. " becomes "example.com". Both prefix rules can apply, so "*..a.b"
// becomes "a.b"; only one trailing dot goes, so "a.b.." becomes "a.b.".
std::string NormalizeCustomDomain(std::string_view text) {
    std::string d = ToLowerASCII(TrimSpace(text));
    if (d.starts_with("*.")) d.erase(0, 2);
    if (d.starts_with(".")) d.erase(0, 1);
    if (d.ends_with(".")) d.pop_back();
    return d;
}

namespace {

// "host:port" or "[v6]:port" split as Go's net.SplitHostPort does; false
// when the text is not of that shape.
bool splitHostPort(std::string_view hostport, std::string* host) {
    // The last colon is taken as the port separator. With brackets, ']' must sit right before it:
    // "[::1]:80" gives "::1". Without brackets, a host holding a colon fails, so a bare "::1" is
    // refused and the caller uses the whole text. The port is not checked, so "a.com:" gives
    // "a.com".
    size_t colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return false;
    if (hostport.starts_with("[")) {
        size_t close = hostport.find(']');
        if (close == std::string_view::npos || close + 1 != colon) return false;
        std::string_view inner = hostport.substr(1, close - 1);
        if (inner.find_first_of("[]") != std::string_view::npos) return false;
        *host = std::string(inner);
        return true;
    }
    std::string_view h = hostport.substr(0, colon);
    if (h.find_first_of(":[]") != std::string_view::npos) return false;
    if (hostport.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return false;
    *host = std::string(h);
    return true;
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.'.
bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The host name of a link's authority: user info, port and IPv6 brackets
// removed.
Result<std::string> urlHostName(std::string_view link) {
    // The caller calls this only when "://" is present.
    size_t sep = link.find("://");
    if (!validScheme(link.substr(0, sep))) return Fail(Format("parse %q: missing protocol scheme", link));
    std::string_view authority = link.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#'.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' is used, so user info that itself contains '@' is dropped whole.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // With brackets, only nothing or ":port" may follow ']'.
    if (authority.starts_with("[")) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return Fail(Format("parse %q: missing ']' in host", link));
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return Fail(Format("parse %q: invalid port after host", link));
        port = rest.empty() ? rest : rest.substr(1);
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    for (char c : port) {
        if (c < '0' || c > '9') return Fail(Format("parse %q: invalid port %q after host", link, ":" + std::string(port)));
    }
    // Control characters, space, '%', '<', '>' and '"' make the host invalid.
    for (char c : host) {
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '%' || c == '<' || c == '>' || c == '"')
            return Fail(Format("parse %q: invalid character in host name", link));
    }
    return std::string(host);
}

}  // namespace

Result<std::string> ParseDomainFromRuleInput(std::string_view input) {
    std::string_view s = TrimSpace(input);
    if (s.empty()) return Fail("empty input");
    std::string host;
    if (s.find("://") != std::string_view::npos) {
        auto h = urlHostName(s);
        if (!h) return Fail(h.error());
        host = *h;
    } else {
        // Path, query and fragment are cut in that order. Example: "example.com:443/page?x#y"
        // reaches splitHostPort as "example.com:443".
        std::string_view rest = s.substr(0, s.find('/'));
        rest = rest.substr(0, rest.find('?'));
        rest = rest.substr(0, rest.find('#'));
        if (!splitHostPort(rest, &host)) host = std::string(rest);
    }
    std::string domain = NormalizeCustomDomain(host);
    // The IP test runs after normalising, so "[::1]:80" yields "::1" and is refused.
    if (isIPLiteral(domain)) return Fail("ip is not supported, please use domain");
    // A name needs at least one dot, so "localhost" fails.
    if (domain.empty() || domain.find('.') == std::string::npos) return Fail("invalid domain");
    return domain;
}

std::vector<std::string> SanitizeCustomDomains(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const std::string& entry : list) {
        std::string d = NormalizeCustomDomain(entry);
        // Repeats are found after normalising, so "A.com" and "a.com." collapse; the first
        // occurrence keeps its place.
        if (d.empty() || ContainsString(out, d)) continue;
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<std::string> removeDomainIgnoreCase(const std::vector<std::string>& list, std::string_view domain,
                                                bool* removed) {
    std::vector<std::string> out;
    // A null `removed` is allowed; every matching entry is dropped, order kept.
    bool any = false;
    for (const std::string& entry : list) {
        if (EqualFoldASCII(entry, domain)) {
            any = true;
            continue;
        }
        out.push_back(entry);
    }
    if (removed) *removed = any;
    return out;
}

std::vector<std::string> removeDomainsInSetIgnoreCase(const std::vector<std::string>& list,
                                                      const std::vector<std::string>& set) {
    std::vector<std::string> out = list;
    // One pass per entry of `set`, each removing all case-insensitive matches.
    for (const std::string& d : set) out = removeDomainIgnoreCase(out, d);
    return out;
}

size_t customRoutingTotal(const CustomRoutingLists& lists) { return lists.direct.size() + lists.proxy.size(); }

namespace {

CustomRoutingLists sanitizeBoth(const std::vector<std::string>& direct, const std::vector<std::string>& proxy) {
    CustomRoutingLists out;
    out.direct = SanitizeCustomDomains(direct);
    // The direct list wins: a domain in both lists stays only in direct.
    out.proxy = removeDomainsInSetIgnoreCase(SanitizeCustomDomains(proxy), out.direct);
    return out;
}

}  // namespace

CustomRoutingLists normalizeCustomRoutingLists(const std::vector<std::string>& direct,
                                               const std::vector<std::string>& proxy) {
    CustomRoutingLists out = sanitizeBoth(direct, proxy);
    // With the limit of 5, direct 3 and proxy 4 give 7: proxy keeps its first 2. With direct 6,
    // direct keeps its first 5 and proxy is emptied.
    if (customRoutingTotal(out) > kCustomRoutingLimit) {
        if (out.direct.size() < kCustomRoutingLimit) {
            out.proxy.resize(kCustomRoutingLimit - out.direct.size());
        } else {
            out.direct.resize(kCustomRoutingLimit);
            out.proxy.clear();
        }
    }
    return out;
}

Result<CustomRoutingLists> withCustomDomainAdded(const CustomRoutingLists& lists, std::string_view input,
                                                 bool viaProxy) {
    auto domain = ParseDomainFromRuleInput(input);
    // %w keeps the invalid value's identity for callers, and %v adds the parse message.
    if (!domain) return Fail(Errorf("%w: %v", ErrCustomRoutingInvalid(), domain.error()));
    CustomRoutingLists next = lists;
    std::vector<std::string>& target = viaProxy ? next.proxy : next.direct;
    std::vector<std::string>& other = viaProxy ? next.direct : next.proxy;
    // Only the target list is checked for duplicates; a match in the other list is moved instead.
    for (const std::string& entry : target) {
        if (EqualFoldASCII(entry, *domain)) return Fail(ErrCustomRoutingDuplicate());
    }
    bool moved = false;
    // A move takes the entry out of the other list first, so the total does not grow.
    other = removeDomainIgnoreCase(other, *domain, &moved);
    target.push_back(*domain);
    // Sanitising again normalises the edited lists; the new entry was already removed from the
    // other list, so it stays in the target.
    next = sanitizeBoth(next.direct, next.proxy);
    // The limit binds only for a new entry. With 5 entries, adding a new sixth fails, while moving
    // one between lists keeps 5 and succeeds.
    if (!moved && customRoutingTotal(next) > kCustomRoutingLimit) return Fail(ErrCustomRoutingLimit());
    return next;
}

Result<CustomRoutingLists> withCustomDomainRemoved(const CustomRoutingLists& lists, std::string_view domain) {
    // The domain is only normalised, not parsed, and is removed from both lists when present in
    // both.
    std::string d = NormalizeCustomDomain(domain);
    if (d.empty()) return Fail(Errorf("%w: empty domain", ErrCustomRoutingInvalid()));
    bool fromDirect = false;
    bool fromProxy = false;
    CustomRoutingLists next;
    next.direct = removeDomainIgnoreCase(lists.direct, d, &fromDirect);
    next.proxy = removeDomainIgnoreCase(lists.proxy, d, &fromProxy);
    // The not-found error comes only when neither list held the domain.
    if (!fromDirect && !fromProxy) return Fail(ErrCustomRoutingNotFound());
    return next;
}

}  // namespace ovrin::config
