// The source lists of the bundled rule sets: one text file with a section
// per rule set.
//
//   [geosite-cn]
//   suffix cn          domain and its subdomains
//   keyword baidu      domains containing the word
//   regex ^a\.b$       a Go regular expression
//   cidr 1.0.1.0/24    an IPv4 or IPv6 block
//   process QQ.exe     a program name
//
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "srs.h"

namespace ovrin::srs {

// Rule sets by name, each as the rules the file will hold: one rule for the
// domains, one for the address blocks, one for the programs (those present).
Result<std::map<std::string, std::vector<Rule>>> ParseRuleLists(std::string_view text);

}  // namespace ovrin::srs
