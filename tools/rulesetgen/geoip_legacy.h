// Country address blocks from the legacy GeoIP country databases that
// Debian's geoip-database package ships (GeoIP.dat for IPv4, GeoIPv6.dat for
// IPv6): a binary tree over the address bits, two 3-byte little-endian
// records per node, whose leaves hold a country number.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "srs.h"

namespace ovrin::srs {

// The blocks of the country numbered `countryID` in a database of
// `addressBytes`-byte addresses (4 or 16), each an inclusive range, sorted,
// touching blocks merged. IPv6 blocks inside ::/80 (the IPv4-mapped and
// -compatible forms) are left out: IPv4 traffic is matched by the IPv4 set.
Result<std::vector<IPRange>> CountryRanges(std::string_view database, int addressBytes, int countryID);

}  // namespace ovrin::srs
