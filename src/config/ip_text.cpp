/*
 * Recognises IPv4 dotted-quad and IPv6 literals in text. isIPv6Literal splits the text at its
 * single "::" and asks countGroups to count the groups on each side. countGroups in turn hands a
 * dotted tail to isIPv4Literal.
 */
#include "config/ip_text.h"

#include <cctype>

namespace ovrin::config {

bool isIPv4Literal(std::string_view s) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t dot = s.find('.', i);
        std::string_view part = s.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        // A part has 1 to 3 digits and no leading zero unless it is "0". An empty part catches
        // "1..2.3" and a trailing dot.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        // Three digits reach at most 999, so the sum cannot overflow.
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

namespace {

// Counts the 16-bit groups of a colon-separated run; -1 when malformed. A
// dotted IPv4 tail (allowed only at the very end) counts as two groups.
int countGroups(std::string_view run, bool atEnd) {
    if (run.empty()) return 0;
    int groups = 0;
    size_t i = 0;
    while (true) {
        size_t colon = run.find(':', i);
        std::string_view g = run.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i);
        if (colon == std::string_view::npos && atEnd && g.find('.') != std::string_view::npos) {
            if (!isIPv4Literal(g)) return -1;
            return groups + 2;
        }
        if (g.empty() || g.size() > 4) return -1;
        for (char c : g) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
        }
        ++groups;
        if (colon == std::string_view::npos) return groups;
        i = colon + 1;
    }
}

}  // namespace

bool isIPv6Literal(std::string_view s) {
    if (s.find(':') == std::string_view::npos) return false;
    size_t gap = s.find("::");
    // Without "::", exactly eight groups are needed.
    if (gap == std::string_view::npos) return countGroups(s, true) == 8;
    // The search starts one past the gap, so ":::" is caught as a second, overlapping "::".
    if (s.find("::", gap + 1) != std::string_view::npos) return false;
    int head = countGroups(s.substr(0, gap), false);
    int tail = countGroups(s.substr(gap + 2), true);
    // "::" stands for at least one zero group, so the explicit groups number at most seven; "::"
    // alone gives 0 + 0.
    return head >= 0 && tail >= 0 && head + tail <= 7;
}

}  // namespace ovrin::config
