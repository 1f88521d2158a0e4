// The core's compiled rule-set format (.srs), version 1: the subset of rules
// made of string-list and IP-CIDR items. The writer makes the bundled rule
// sets; the reader proves it right in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::srs {

enum class ItemType : uint8_t {
    DomainKeyword = 3,
    DomainRegex = 4,
    IPCIDR = 6,
    ProcessName = 11,
};

// One inclusive address range of one family: 4 or 16 bytes each.
struct IPRange {
    std::vector<uint8_t> first;
    std::vector<uint8_t> last;
    bool operator==(const IPRange&) const = default;
};

struct Item {
    ItemType type = ItemType::DomainKeyword;
    std::vector<std::string> strings;  // string-list items
    std::vector<IPRange> ranges;       // IPCIDR: sorted, neither overlapping nor touching
    bool operator==(const Item&) const = default;
};

struct Rule {
    bool logical = false;
    bool orMode = false;           // logical rules: and (false) / or (true)
    std::vector<Item> items;       // default rules
    std::vector<Rule> subRules;    // logical rules
    bool invert = false;
    bool operator==(const Rule&) const = default;
};

// The rule-set file for `rules`: "SRS", version 1, zlib stream.
Result<std::string> Write(const std::vector<Rule>& rules);
// The rules of a file written in our subset.
Result<std::vector<Rule>> Read(std::string_view file);

// The uncompressed body of a file: rule count and rules.
std::string EncodeRules(const std::vector<Rule>& rules);
Result<std::vector<Rule>> DecodeRules(std::string_view body);

// "10.0.0.0/8" or "fc00::/7" as an inclusive range.
Result<IPRange> ParseCIDR(std::string_view cidr);
// Sorted (IPv4 first), with overlapping and touching ranges merged.
std::vector<IPRange> NormalizeRanges(std::vector<IPRange> ranges);

// A Go regular expression matching `domain` and all its subdomains.
std::string SuffixRegex(std::string_view domain);

}  // namespace ovrin::srs
