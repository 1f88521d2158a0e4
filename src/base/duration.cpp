/*
 * Formats a signed nanosecond count: below 1µs as ns, below 1ms as µs, below 1s as ms, else as
 * hours, minutes and seconds. fixed places the decimal point by string slicing and drops trailing
 * zeros.
 */
#include "base/duration.h"

#include <cstdint>

namespace ovrin {

namespace {

// Writes v / 10^prec with trailing fractional zeros removed.
std::string fixed(uint64_t v, int prec) {
    std::string digits = std::to_string(v);
    if (prec == 0) return digits;
    while (static_cast<int>(digits.size()) <= prec) digits.insert(digits.begin(), '0');
    std::string whole = digits.substr(0, digits.size() - prec);
    std::string frac = digits.substr(digits.size() - prec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

std::string FormatDuration(Duration d) {
    int64_t n = d.count();
    if (n == 0) return "0s";
    bool neg = n < 0;
    // Unsigned negation keeps INT64_MIN from overflowing.
    uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::string out;
    if (u < 1'000'000'000ULL) {
        if (u < 1'000ULL) {
            out = std::to_string(u) + "ns";
        } else if (u < 1'000'000ULL) {
            out = fixed(u, 3) + "\xC2\xB5s";
        } else {
            out = fixed(u, 6) + "ms";
        }
    } else {
        // E.g. 123,500,000,000 ns: 2 minutes and 3,500,000,000 ns, written "2m3.5s"; exactly one
        // hour gives "1h0m0s".
        uint64_t secNanos = u % 60'000'000'000ULL;
        uint64_t minutes = u / 60'000'000'000ULL;
        out = fixed(secNanos, 9) + "s";
        if (minutes > 0) {
            uint64_t hours = minutes / 60;
            out = std::to_string(minutes % 60) + "m" + out;
            if (hours > 0) out = std::to_string(hours) + "h" + out;
        }
    }
    return neg ? "-" + out : out;
}

}  // namespace ovrin
