// The source lists of the bundled rule sets: one text file with a section
// per rule set.
//
//   [geosite-cn]
//   suffix cn          domain and its subdomains
//   keyword baidu      domains containing the word
//   regex ^a\.b$       a Go regular expression
//   cidr 1.0.1.0/24    an IPv4 or IPv6 block
//   country CN         every block of a country in the GeoIP country data
//   process QQ.exe     a program name
//
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "srs.h"

namespace ovrin::srs {

// The address blocks of a country, by its two-letter code.
using CountryBlocks = std::function<Result<std::vector<IPRange>>(std::string_view code)>;

// Rule sets by name, each as the rules the file will hold: one rule for the
// domains, one for the address blocks, one for the programs (those present).
// `country` entries are looked up through `countries` (none: an error).
Result<std::map<std::string, std::vector<Rule>>> ParseRuleLists(std::string_view text,
                                                                const CountryBlocks& countries = {});

}  // namespace ovrin::srs
