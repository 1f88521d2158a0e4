// How a node tag becomes the label shown in the node list and the status
// line, and how an address hint is arranged at the right of a name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrin::ui {

// Splits at runs of white space (Unicode white space included).
std::vector<std::string> splitWords(std::string_view s);

// Trims and collapses every inner run of white space into one blank.
std::string normalizeNodeLabel(std::string_view tag);
// Drops a leading subscription id (or the part of it before its first "-")
// together with the separators after it, when something is left.
std::string stripSubscriptionIDPrefix(std::string_view label, std::string_view id);
// Drops words that are account tokens such as 12pt3m45 or 12pt3m45_x,
// unless nothing would remain.
std::string stripUsernameTokens(std::string_view label);
bool isUsernameToken(std::string_view word);

std::string displayNodeLabelForList(std::string_view tag, std::string_view subDisplayID);

// "A 1.2.*.*" is shown as "1.2.*.* A"; anything else trimmed, unchanged.
std::string displayDNSHintRight(std::string_view hint);

}  // namespace ovrin::ui
