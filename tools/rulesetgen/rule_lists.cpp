/*
 * Parses a sectioned text of rule entries into the rules of each section, keyed by section name.
 * Lines are trimmed, blank and # lines skipped, "[name]" opens a section and every other line is
 * "kind value". Entries gather in a Lists per section; once the whole text is read, toRules turns
 * each Lists into at most three rules: domain matchers, address ranges and program names. Country
 * entries are resolved through the countries callback, and the first bad line stops the parse with
 * its number in the error.
 */
#include "rule_lists.h"

#include "base/format.h"

namespace ovrin::srs {

namespace {

// One section's entries sorted by the item they end up in; suffix entries are already turned into
// regexes when stored.
struct Lists {
    std::vector<std::string> keywords, regexes, processes;
    std::vector<IPRange> ranges;
};

// Only space, tab and CR are stripped, so CRLF text parses like LF text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Regexes and keywords share one rule, ranges get a second and processes a third; empty groups are
// left out, so a section with only cidr entries yields a single rule. Ranges are sorted and merged
// here.
std::vector<Rule> toRules(Lists lists) {
    std::vector<Rule> rules;
    Rule domains;
    if (!lists.regexes.empty()) domains.items.push_back(Item{ItemType::DomainRegex, lists.regexes, {}});
    if (!lists.keywords.empty()) domains.items.push_back(Item{ItemType::DomainKeyword, lists.keywords, {}});
    if (!domains.items.empty()) rules.push_back(domains);
    if (!lists.ranges.empty()) {
        Rule ips;
        ips.items.push_back(Item{ItemType::IPCIDR, {}, NormalizeRanges(std::move(lists.ranges))});
        rules.push_back(ips);
    }
    if (!lists.processes.empty()) {
        Rule programs;
        programs.items.push_back(Item{ItemType::ProcessName, lists.processes, {}});
        rules.push_back(programs);
    }
    return rules;
}

}  // namespace

Result<std::map<std::string, std::vector<Rule>>> ParseRuleLists(std::string_view text, const CountryBlocks& countries) {
    std::map<std::string, Lists> sections;
    Lists* current = nullptr;
    int lineNo = 0;
    size_t pos = 0;
    // `<=` lets a last line without a newline be read; text ending in '\n' gives one extra empty
    // line, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // The size check requires a name of at least one character, so "[]" is rejected.
            if (line.back() != ']' || line.size() < 3) return Fail(Format("line %d: bad section", lineNo));
            std::string name(line.substr(1, line.size() - 2));
            if (sections.count(name)) return Fail(Format("line %d: section %s repeated", lineNo, name));
            // The pointer stays valid while later sections are added, since std::map does not move
            // its elements on insert.
            current = &sections[name];
            continue;
        }
        if (!current) return Fail(Format("line %d: entry before the first section", lineNo));
        // The kind ends at the first space, so an entry separated only by a tab is reported as
        // without value; the value is trimmed and may itself contain spaces.
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return Fail(Format("line %d: entry without value", lineNo));
        std::string_view kind = line.substr(0, blank);
        std::string value(trim(line.substr(blank + 1)));
        if (kind == "suffix") {
            current->regexes.push_back(SuffixRegex(value));
        } else if (kind == "keyword") {
            current->keywords.push_back(value);
        } else if (kind == "regex") {
            current->regexes.push_back(value);
        } else if (kind == "process") {
            current->processes.push_back(value);
        } else if (kind == "cidr") {
            auto r = ParseCIDR(value);
            if (!r) return Fail(Format("line %d: %v", lineNo, r.error()));
            current->ranges.push_back(std::move(*r));
        } else if (kind == "country") {
            // An empty callback means no country data at all; a country that resolves to zero
            // blocks is an error rather than an empty list.
            if (!countries) return Fail(Format("line %d: no country data to look %s up in", lineNo, value));
            auto blocks = countries(value);
            if (!blocks) return Fail(Format("line %d: country %s: %v", lineNo, value, blocks.error()));
            if (blocks->empty()) return Fail(Format("line %d: country %s has no address blocks", lineNo, value));
            current->ranges.insert(current->ranges.end(), blocks->begin(), blocks->end());
        } else {
            return Fail(Format("line %d: unknown entry kind %s", lineNo, std::string(kind)));
        }
    }
    std::map<std::string, std::vector<Rule>> out;
    for (auto& [name, lists] : sections) {
        std::vector<Rule> rules = toRules(std::move(lists));
        // Sections come out in name order, and one whose entries produced no rule fails the whole
        // parse.
        if (rules.empty()) return Fail(Format("section %s is empty", name));
        out[name] = std::move(rules);
    }
    return out;
}

}  // namespace ovrin::srs
