// What the rule-set directory holds: present catalogue files, missing
// critical files and the refresh stamp.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::config {

// One {"type":"local","tag":…,"path":…,"format":"binary"} object per catalogue
// file present in `ruleSetDir`, in catalogue order. `path` is relative to the
// directory's parent (the core's working directory), with '/' separators.
nlohmann::json LocalRuleSetEntries(std::string_view ruleSetDir);

// Critical file names that are missing, empty or not regular files, in
// criticalRuleSetFiles() order; all of them for an empty directory argument.
std::vector<std::string> MissingCriticalRuleSetFiles(std::string_view ruleSetDir);

// The refresh stamp ".remote_refresh_at": milliseconds since the Unix epoch
// as decimal text without a line end.
inline constexpr std::string_view kRefreshStampName = ".remote_refresh_at";
Result<int64_t> readRuleSetRefreshTime(std::string_view ruleSetDir);
Status writeRuleSetRefreshTime(std::string_view ruleSetDir, int64_t unixMillis);

}  // namespace ovrin::config
