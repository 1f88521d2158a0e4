#include "subscription/account_expire.h"

#include <algorithm>
#include <cstdio>

#include "base/strings.h"

namespace ovrin::subscription {
namespace {

using namespace std::chrono;

// China Standard Time has had no daylight saving since 1991, so a fixed
// UTC+8 offset gives the same midnights as the zone database.
constexpr hours kChinaOffset{8};

// Days since 1970-01-01 of a proleptic Gregorian date (any year; a day past
// the month's end rolls over into the next month).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;  // day of year of the month's first day
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (d - 1);
}

}  // namespace

std::optional<ExpireDate> ParseAccountExpire(std::string_view text) {
    text = TrimSpace(text);
    if (text.size() < 10) return std::nullopt;
    std::vector<std::string> parts = Split(text.substr(0, 10), '-');
    if (parts.size() != 3) return std::nullopt;
    auto y = ParseDecimal(parts[0]);
    auto m = ParseDecimal(parts[1]);
    auto d = ParseDecimal(parts[2]);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    if (*y < INT32_MIN || *y > INT32_MAX) return std::nullopt;
    return ExpireDate{static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d)};
}

std::string DisplayAccountExpire(std::string_view text) {
    if (auto date = ParseAccountExpire(text)) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date->year, date->month, date->day);
        return buf;
    }
    std::string trimmed = Trimmed(text);
    if (trimmed.size() > 10) trimmed.resize(10);
    return trimmed;
}

std::optional<int> RemainExpireDays(std::string_view text, system_clock::time_point now) {
    auto date = ParseAccountExpire(text);
    if (!date) return std::nullopt;
    int64_t expiry = daysFromCivil(date->year, date->month, date->day);
    int64_t today = floor<days>(now + kChinaOffset).time_since_epoch().count();
    return static_cast<int>(std::clamp<int64_t>(expiry - today, INT32_MIN, INT32_MAX));
}

}  // namespace ovrin::subscription
