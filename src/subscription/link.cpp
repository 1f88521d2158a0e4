/*
 * Finds subscription links in text and rewrites them into one canonical form.
 * ExtractSubscriptionURL first tries the whole trimmed text as one link through
 * normalizeSubscriptionURL. Only when that fails does it search the text with
 * findSubscriptionLink, whose hand-written matcher (matchAt) gives the span that is then
 * normalised in turn. normalizeSubscriptionURL and NormalizeHTTPURL both trim blanks and peel
 * quote characters before parsing, while SubscriptionShortcutLabel only trims. No state is shared;
 * each function depends only on its input.
 */
#include "subscription/link.h"

#include "base/strings.h"
#include "net/url.h"

namespace ovrin::subscription {
namespace {

// Peeled from both ends of a candidate, so a link pasted inside quotes or angle brackets still
// parses.
constexpr std::string_view kQuoteChars = "<>\"'`";

// The expression's \w, used for the \b check before "http".
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// The class [A-Za-z0-9._~-] of the token's tail.
bool isTokenChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '~' || c == '-'; }
// The search expression's \s: the ASCII blanks of its syntax.
bool isRegexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view stripQuotes(std::string_view s) {
    size_t start = s.find_first_not_of(kQuoteChars);
    if (start == std::string_view::npos) return {};
    size_t end = s.find_last_not_of(kQuoteChars);
    return s.substr(start, end - start + 1);
}

// Leading and trailing slashes are cut before splitting, so "/sub/abc/" gives "sub" and "abc"; an
// empty or all-slash path gives no segments.
std::vector<std::string> pathSegments(std::string_view path) {
    size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos) return {};
    size_t end = path.find_last_not_of('/');
    return Split(path.substr(start, end - start + 1), '/');
}

// The match length of the expression at `i`, or 0.
size_t matchAt(std::string_view t, size_t i) {
    if (i > 0 && isWordChar(t[i - 1])) return 0;
    if (!StartsWithFoldASCII(t.substr(i), "http")) return 0;
    size_t p = i + 4;
    if (p < t.size() && (t[p] == 's' || t[p] == 'S')) ++p;
    if (t.substr(p, 3) != "://") return 0;
    p += 3;
    size_t hostStart = p;
    while (p < t.size() && !isRegexSpace(t[p]) && t[p] != '/' && t[p] != '?' && t[p] != '#') ++p;
    if (p == hostStart) return 0;
    if (!StartsWithFoldASCII(t.substr(p), "/sub/")) return 0;
    p += 5;
    // The first token character must be a letter or digit.
    if (p >= t.size() || !isAlnum(t[p])) return 0;
    size_t tokenStart = p++;
    while (p < t.size() && isTokenChar(t[p])) ++p;
    // One first character plus at least two more: "/sub/ab" gives 2 and fails, "/sub/abc" matches.
    if (p - tokenStart < 3) return 0;
    // The span takes one trailing slash and ends at the first non-token character, so a "?query"
    // is never part of it.
    if (p < t.size() && t[p] == '/') ++p;
    return p - i;
}

}  // namespace

std::pair<size_t, size_t> findSubscriptionLink(std::string_view text) {
    // Only an h or H can begin a match, so the scan jumps between them; trying positions in
    // ascending order makes the first hit the leftmost.
    for (size_t i = text.find_first_of("hH"); i != std::string_view::npos; i = text.find_first_of("hH", i + 1)) {
        if (size_t n = matchAt(text, i)) return {i, n};
    }
    return {std::string_view::npos, 0};
}

std::string normalizeSubscriptionURL(std::string_view candidate) {
    std::string_view s = stripQuotes(TrimSpace(candidate));
    auto u = net::ParseURL(s);
    if (!u || u->host.empty()) return {};
    if (u->scheme != "http" && u->scheme != "https") return {};
    std::vector<std::string> segs = pathSegments(u->path);
    // Exactly "sub" (any case) plus a token of three or more characters; unlike matchAt, the token
    // may start with any token character, e.g. "-ab".
    if (segs.size() != 2 || !EqualFoldASCII(segs[0], "sub") || segs[1].size() <= 2) return {};
    for (char c : segs[1]) {
        if (!isTokenChar(c)) return {};
    }
    // Rebuilt from scheme, host, escaped path and query only, so anything else in the parsed URL
    // is dropped.
    std::string out = u->scheme + "://" + u->host + u->escapedPath();
    if (!u->rawQuery.empty()) out += "?" + u->rawQuery;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string ExtractSubscriptionURL(std::string_view text) {
    text = TrimSpace(text);
    if (text.empty()) return {};
    // The whole text is tried first because a text that is exactly one link keeps its query, which
    // the search span would cut off.
    if (std::string whole = normalizeSubscriptionURL(text); !whole.empty()) return whole;
    auto [pos, len] = findSubscriptionLink(text);
    if (pos == std::string_view::npos) return {};
    return normalizeSubscriptionURL(text.substr(pos, len));
}

// Returns the stripped input itself, not a rebuilt URL; a host of only blanks is rejected.
std::string NormalizeHTTPURL(std::string_view text) {
    std::string_view s = stripQuotes(TrimSpace(text));
    if (s.empty()) return {};
    auto u = net::ParseURL(s);
    if (!u || TrimSpace(u->host).empty()) return {};
    if (u->scheme != "http" && u->scheme != "https") return {};
    return std::string(s);
}

std::string SubscriptionShortcutLabel(std::string_view link) {
    std::string_view trimmed = TrimSpace(link);
    if (trimmed.empty()) return {};
    auto u = net::ParseURL(trimmed);
    if (!u) return std::string(trimmed);
    std::vector<std::string> segs = pathSegments(u->path);
    for (size_t i = 0; i + 1 < segs.size(); ++i) {
        if (EqualFoldASCII(segs[i], "sub") && !segs[i + 1].empty()) return segs[i + 1];
    }
    if (!u->host.empty()) return u->host;
    if (std::string p = Trimmed(u->path); !p.empty()) return p;
    return std::string(trimmed);
}

}  // namespace ovrin::subscription
