// Refreshing the rule-set files from the public rule-set repositories: at
// most once a week (or when forced), each file downloaded with a 45 s limit
// and replaced when its bytes differ, then the refresh stamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "config/ruleset_catalog.h"
#include "net/http_client.h"

namespace ovrin::core {

constexpr auto kRuleSetRefreshInterval = std::chrono::hours(24 * 7);
constexpr std::chrono::seconds kRuleSetDownloadTimeout{45};
constexpr size_t kRuleSetReadLimit = 67108865;
constexpr size_t kRuleSetMinSize = 65;
constexpr size_t kRuleSetMaxSize = 67108864;

// GETs one rule set: a status other than 200 is "HTTP %d"; a size outside
// 65..67,108,864 bytes is "unexpected size %d".
Result<std::string> downloadRuleSetFile(const Context& ctx, const net::HTTPClient& client, std::string_view url);

// The client the refresh uses: 45 s, proxy from the environment, host names
// through the system resolver.
net::HTTPClient ruleSetHTTPClient();

struct RuleSetRefreshOptions {
    Clock* clock = &Clock::System();
    net::HTTPClient client = ruleSetHTTPClient();
    Context ctx = Context::Background();
    // What to fetch, in this order: the whole catalogue by default.
    std::vector<config::RuleSetEntry> sources = config::ruleSetDownloadOrder();
};

// How far ahead of the clock a refresh stamp may be and still count as recent.
inline constexpr std::chrono::hours kRuleSetStampFutureSlack{24};

// Returns whether any file changed. Unless forced, does nothing while the
// stamp is less than 7 days old or ahead of the clock by at most a day.
Result<bool> refreshRemoteRuleSetsIfNeeded(std::string_view ruleSetDir, bool force,
                                           const RuleSetRefreshOptions& options = {});

}  // namespace ovrin::core
