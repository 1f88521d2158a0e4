// The user's custom routing domains: turning input into a domain, and the
// rules that keep the direct and proxy lists clean and within the limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::config {

inline constexpr size_t kCustomRoutingLimit = 5;  // both lists together

// Fixed error values, tested by identity.
const Error& ErrCustomRoutingLimit();
const Error& ErrCustomRoutingDuplicate();
const Error& ErrCustomRoutingNotFound();
const Error& ErrCustomRoutingInvalid();

struct CustomRoutingLists {
    std::vector<std::string> direct;
    std::vector<std::string> proxy;
};

// Trimmed, lower case, without one leading "*.", one leading dot and one
// trailing dot.
std::string NormalizeCustomDomain(std::string_view text);

// The domain in a link, "host:port/path" or plain name the user typed.
Result<std::string> ParseDomainFromRuleInput(std::string_view input);

// Normalised, without empties and repeats, order kept.
std::vector<std::string> SanitizeCustomDomains(const std::vector<std::string>& list);

// Both lists sanitized, the proxy list without entries of the direct list,
// cut to the limit with direct entries first.
CustomRoutingLists normalizeCustomRoutingLists(const std::vector<std::string>& direct,
                                               const std::vector<std::string>& proxy);

// The list without entries equal to `domain` ignoring case; *removed tells
// whether there were any.
std::vector<std::string> removeDomainIgnoreCase(const std::vector<std::string>& list, std::string_view domain,
                                                bool* removed = nullptr);
// The list without entries that equal, ignoring case, an entry of `set`.
std::vector<std::string> removeDomainsInSetIgnoreCase(const std::vector<std::string>& list,
                                                      const std::vector<std::string>& set);
size_t customRoutingTotal(const CustomRoutingLists& lists);

// The lists after adding the user's input to the proxy list (viaProxy) or the
// direct list, moving it from the other list. Errors: the invalid value
// wrapping the parse failure, the duplicate value, the limit value.
Result<CustomRoutingLists> withCustomDomainAdded(const CustomRoutingLists& lists, std::string_view input,
                                                 bool viaProxy);
// The lists after removing `domain` (any case) from both. Errors: the invalid
// value for an empty domain, the not-found value.
Result<CustomRoutingLists> withCustomDomainRemoved(const CustomRoutingLists& lists, std::string_view domain);

}  // namespace ovrin::config
