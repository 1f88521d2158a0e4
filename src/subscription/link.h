// Recognising subscription links in free text (typed, pasted, read from the
// clipboard or a QR code), their canonical form, any plain http(s) link as a
// fallback, and the short label shown for a subscription.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::subscription {

// The first subscription link in `text` in canonical form, or "".
std::string ExtractSubscriptionURL(std::string_view text);
// The canonical form of one candidate (scheme lower-cased, no user info, no
// fragment, no trailing slash), or "" when it is not a subscription link.
std::string normalizeSubscriptionURL(std::string_view candidate);
// The stripped text when it is any http(s) link with a host, else "".
std::string NormalizeHTTPURL(std::string_view text);
// The token of a /sub/<token> link, else the host, the path or the text.
std::string SubscriptionShortcutLabel(std::string_view link);

// The leftmost match of the search expression
//   (?i)\bhttps?://[^\s/?#]+(?::\d{1,5})?/sub/[A-Za-z0-9][A-Za-z0-9._~-]{2,}/?
// as [pos, pos+len), or npos. Written out by hand: a backtracking regex
// engine can exhaust the stack on long runs of text without blanks.
std::pair<size_t, size_t> findSubscriptionLink(std::string_view text);

}  // namespace ovrin::subscription
