#include "core/ruleset_download.h"

#include <mutex>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/ruleset_dir.h"
#include "config/ruleset_seed.h"
#include "core/app_log.h"
#include "dns/dns_exchange.h"
#include "net/endpoints.h"
#include "net/socket.h"

namespace ovrin::core {
namespace {

using namespace std::chrono;

std::mutex gRefreshMu;  // two refreshes never overlap

int64_t unixMillis(system_clock::time_point t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

}  // namespace

net::HTTPClient ruleSetHTTPClient() {
    net::HTTPClient client;
    client.timeout = kRuleSetDownloadTimeout;
    client.maxBody = kRuleSetReadLimit;
    client.resolve = [](const Context& ctx, std::string_view host) -> Result<std::string> {
        if (std::string ip = net::CanonicalIP(host); !ip.empty()) return ip;
        auto ips = dns::LookupIPv4(ctx, host);
        if (!ips) return Fail(ips.error());
        if (ips->empty()) return Fail(Format("lookup %s: no such host", host));
        return ips->front();
    };
    return client;
}

Result<std::string> downloadRuleSetFile(const Context& ctx, const net::HTTPClient& client, std::string_view url) {
    auto resp = client.get(ctx, url);
    if (!resp) {
        // The body is read through a limit one byte above the largest size.
        if (const auto* big = resp.error().as<net::BodyTooLarge>()) return Fail(Format("unexpected size %d", big->limit));
        return Fail(resp.error());
    }
    if (resp->status != 200) return Fail(Format("HTTP %d", resp->status));
    if (resp->body.size() < kRuleSetMinSize || resp->body.size() > kRuleSetMaxSize) {
        return Fail(Format("unexpected size %d", resp->body.size()));
    }
    return std::move(resp->body);
}

Result<bool> refreshRemoteRuleSetsIfNeeded(std::string_view ruleSetDir, bool force,
                                           const RuleSetRefreshOptions& options) {
    if (TrimSpace(ruleSetDir).empty()) return false;
    std::lock_guard lock(gRefreshMu);
    int64_t started = unixMillis(options.clock->wallNow());
    if (!force) {
        auto stamp = config::readRuleSetRefreshTime(ruleSetDir);
        // Compared without subtracting the stamp, which could overflow for a hostile file.
        int64_t recentAfter = started - duration_cast<milliseconds>(kRuleSetRefreshInterval).count();
        // A stamp well ahead of now was written by a clock that ran ahead;
        // waiting for real time to catch up would block refreshes for as long.
        int64_t latestBelievable = started + duration_cast<milliseconds>(kRuleSetStampFutureSlack).count();
        if (stamp && *stamp > recentAfter && *stamp <= latestBelievable) return false;
    }
    std::string base = net::Endpoints().ruleSetBaseURL;
    while (base.ends_with('/')) base.pop_back();
    std::vector<std::string> updated, failed;
    for (const config::RuleSetEntry& src : options.sources) {
        auto bytes = downloadRuleSetFile(options.ctx, options.client, base + src.sourcePath);
        if (!bytes) {
            failed.push_back(src.fileName);
            continue;
        }
        std::string path = JoinPath(ruleSetDir, src.fileName);
        // Equal bytes mean equal digests; a missing or unreadable file never matches.
        auto current = ReadFileText(path);
        if (current && *current == *bytes) continue;
        // Committed so that the next seeding keeps the downloaded file.
        if (auto w = config::commitDownloadedRuleSet(ruleSetDir, src.fileName, *bytes); !w) {
            failed.push_back(src.fileName);
            continue;
        }
        updated.push_back(src.fileName);
    }
    if (!updated.empty()) {
        if (auto w = config::writeRuleSetRefreshTime(ruleSetDir, started); !w) AppLogf("ruleset refresh stamp: %v", w.error());
        AppLogf("ruleset refresh ok: %s", Join(updated, ", "));
        if (!failed.empty()) AppLogf("ruleset refresh partial failures: %s", Join(failed, ", "));
        return true;
    }
    if (!failed.empty()) return Fail(Format("download/commit failed: %s", Join(failed, ", ")));
    if (auto w = config::writeRuleSetRefreshTime(ruleSetDir, started); !w) return Fail(w.error());
    return false;
}

}  // namespace ovrin::core
