// The account expiry the server sends (X-Account-Expire): recognising a
// date, the text to show, and the days left in China Standard Time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::subscription {

struct ExpireDate {
    int year;
    int month;
    int day;
};

// A date in the first 10 characters: three decimal integers joined by
// hyphens, month 1-12, day 1-31 (the year is not limited).
std::optional<ExpireDate> ParseAccountExpire(std::string_view text);
// "YYYY-MM-DD" for a date, else the trimmed text cut to 10 bytes.
std::string DisplayAccountExpire(std::string_view text);
// Whole days from today to the expiry day, both taken at midnight UTC+8;
// negative once past, nullopt without a date.
std::optional<int> RemainExpireDays(std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace ovrin::subscription
