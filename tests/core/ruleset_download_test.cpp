/*
 * Drives refreshRemoteRuleSetsIfNeeded against a local HTTP stub, which is set as the rule-set
 * base URL, with a ManualClock supplying time. The fixture serves three small rule sets and sends
 * the app log to a temp file. The tests read the refresh stamp, the files on disk, the stub's
 * request log and the app log. Together they trace when a refresh is due or forced, how a stamp in
 * the future or at either integer limit is treated, the default catalogue and its order, failed
 * and partial refreshes, and the download size floor.
 */
#include <gtest/gtest.h>

#include "base/fileio.h"
#include "core/app_log.h"
#include "config/ruleset_dir.h"
#include "core/ruleset_download.h"
#include "net/endpoints.h"
#include "net/http_stub.h"
#include "temp_dir.h"

namespace ovrin::core {
namespace {

using namespace std::chrono;

class RuleSetRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        net::PublicEndpoints ep;
        // SetDevEndpoints makes the refresh fetch from the stub instead of the public base URL.
        ep.ruleSetBaseURL = host.url("");
        net::SetDevEndpoints(ep);
        ruleDir = (dir / "rs");
        ASSERT_TRUE(MakeDirs(ruleDir));
        options.clock = &clock;
        options.sources.clear();
        // Each source is served under /rule-set/ with its name plus 100 fill bytes, which keeps
        // every body above the 64-byte floor tested in DownloadSizeLimits.
        for (const char* name : {"geoip-cn", "geosite-cn", "geosite-x"}) {
            std::string file = std::string(name) + ".srs";
            options.sources.push_back({name, file, "/rule-set/" + file});
            host.set("/rule-set/" + file, {200, content(name)});
        }
        setAppLogPath((dir / "app.log"));
    }
    void TearDown() override { setAppLogPath(""); }
    // The fill character lets a test serve a changed body of the same length.
    static std::string content(std::string_view name, char fill = 'v') { return std::string(name) + std::string(100, fill); }
    // Wall time from the manual clock in milliseconds, the unit the refresh stamp uses.
    int64_t nowMillis() { return duration_cast<milliseconds>(clock.wallNow().time_since_epoch()).count(); }
    // A missing file reads as an empty string, so a comparison fails instead of throwing.
    std::string file(const std::string& name) { return ReadFileText(JoinPath(ruleDir, name)).value_or(""); }

    testing::TempDir dir;
    std::string ruleDir;
    testing::HTTPStub host;
    ManualClock clock;
    RuleSetRefreshOptions options;
};

TEST_F(RuleSetRefreshTest, StampDecidesWhetherToDownload) {
    // A stamp six days old counts as fresh: no request is sent and the result is false.
    int64_t sixDaysAgo = nowMillis() - duration_cast<milliseconds>(hours(24 * 6)).count();
    ASSERT_TRUE(config::writeRuleSetRefreshTime(ruleDir, sixDaysAgo));
    auto fresh = refreshRemoteRuleSetsIfNeeded(ruleDir, false, options);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(*fresh);
    EXPECT_EQ(host.requests().size(), 0u);

    // At eight days the refresh is due, so each of the three sources is fetched once and the stamp
    // becomes the current clock time.
    int64_t eightDaysAgo = nowMillis() - duration_cast<milliseconds>(hours(24 * 8)).count();
    ASSERT_TRUE(config::writeRuleSetRefreshTime(ruleDir, eightDaysAgo));
    auto due = refreshRemoteRuleSetsIfNeeded(ruleDir, false, options);
    ASSERT_TRUE(due) << due.error().message();
    EXPECT_TRUE(*due);
    EXPECT_EQ(host.requests().size(), 3u);
    EXPECT_EQ(file("geosite-cn.srs"), content("geosite-cn"));
    // The stamp file holds the milliseconds as plain decimal text.
    EXPECT_EQ(*ReadFileText(JoinPath(ruleDir, ".remote_refresh_at")), std::to_string(nowMillis()));
    EXPECT_NE(ReadFileText((dir / "app.log"))->find("ruleset refresh ok: geoip-cn.srs, geosite-cn.srs, geosite-x.srs"),
              std::string::npos);

    // Everything equal to the files in place: no change, a new stamp.
    clock.advance(hours(24 * 8));
    // The clock has moved eight days, so the refresh is due. The bodies match the files on disk,
    // so the result is false, but the stamp is still rewritten to now.
    auto same = refreshRemoteRuleSetsIfNeeded(ruleDir, false, options);
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    EXPECT_EQ(*config::readRuleSetRefreshTime(ruleDir), nowMillis());

    // A stamp up to a day ahead counts as recent; force ignores it.
    const int64_t day = duration_cast<milliseconds>(hours(24)).count();
    ASSERT_TRUE(config::writeRuleSetRefreshTime(ruleDir, nowMillis() + day));
    size_t before = host.requests().size();
    EXPECT_FALSE(*refreshRemoteRuleSetsIfNeeded(ruleDir, false, options));
    EXPECT_EQ(host.requests().size(), before);
    // A forced refresh sends all three requests even though the stamp is recent, and still returns
    // false because nothing changed.
    EXPECT_FALSE(*refreshRemoteRuleSetsIfNeeded(ruleDir, true, options));
    EXPECT_EQ(host.requests().size(), before + 3u);

    // Further ahead, a clock once ran fast: due now, not when time catches up.
    for (int64_t stamp : {nowMillis() + day + 1, nowMillis() + 300 * day, INT64_MAX}) {
        ASSERT_TRUE(config::writeRuleSetRefreshTime(ruleDir, stamp));
        size_t sent = host.requests().size();
        EXPECT_FALSE(*refreshRemoteRuleSetsIfNeeded(ruleDir, false, options)) << stamp;
        EXPECT_EQ(host.requests().size(), sent + 3u) << stamp;
        EXPECT_EQ(*config::readRuleSetRefreshTime(ruleDir), nowMillis());
    }
    before = host.requests().size();

    // The earliest stamp a file can hold is long past, not "recent" by overflow.
    ASSERT_TRUE(config::writeRuleSetRefreshTime(ruleDir, INT64_MIN));
    // INT64_MIN must count as long past and trigger a download.
    EXPECT_FALSE(*refreshRemoteRuleSetsIfNeeded(ruleDir, false, options));
    EXPECT_EQ(host.requests().size(), before + 3u);
}

TEST_F(RuleSetRefreshTest, ByDefaultFetchesTheWholeCatalogueInDownloadOrder) {
    // Default options hold the full catalogue of 46 entries, each of which the stub serves.
    RuleSetRefreshOptions catalogue;
    catalogue.clock = &clock;
    std::vector<std::string> expected;
    for (const config::RuleSetEntry& e : config::ruleSetDownloadOrder()) {
        host.set(e.sourcePath, {200, content(e.tag)});
        expected.push_back(e.sourcePath);
    }
    ASSERT_EQ(catalogue.sources.size(), 46u);
    auto changed = refreshRemoteRuleSetsIfNeeded(ruleDir, false, catalogue);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_TRUE(*changed);
    std::vector<std::string> got = host.targets();
    // Requests go out one by one in exactly ruleSetDownloadOrder's order, starting with geoip-cn
    // and with geosite-cn third.
    EXPECT_EQ(got, expected);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "/SagerNet/sing-geoip/rule-set/geoip-cn.srs");
    EXPECT_EQ(got[2], "/SagerNet/sing-geosite/rule-set/geosite-cn.srs");
    EXPECT_EQ(file("geosite-alibaba.srs"), content("geosite-alibaba"));
}

TEST_F(RuleSetRefreshTest, FailuresAndPartialUpdates) {
    // A forced first refresh fills the folder and sets the stamp. The clock then moves an hour, so
    // any new stamp would differ from this one.
    ASSERT_TRUE(refreshRemoteRuleSetsIfNeeded(ruleDir, true, options));
    int64_t stamp = *config::readRuleSetRefreshTime(ruleDir);
    clock.advance(hours(1));

    // No change and one failure: the refresh fails and the stamp stays.
    host.set("/rule-set/geosite-cn.srs", {404, ""});
    // Only geosite-cn returns 404 and the others are unchanged, so the refresh fails with its
    // name, keeps the old stamp and leaves the old file in place.
    auto failed = refreshRemoteRuleSetsIfNeeded(ruleDir, true, options);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "download/commit failed: geosite-cn.srs");
    EXPECT_EQ(*config::readRuleSetRefreshTime(ruleDir), stamp);
    EXPECT_EQ(file("geosite-cn.srs"), content("geosite-cn"));

    // One change and one failure: a change, with the failure logged.
    host.set("/rule-set/geosite-x.srs", {200, content("geosite-x", 'w')});
    // With geosite-x changed and geosite-cn still failing, the refresh reports a change, logs the
    // failure and moves the stamp to now.
    auto partial = refreshRemoteRuleSetsIfNeeded(ruleDir, true, options);
    ASSERT_TRUE(partial) << partial.error().message();
    EXPECT_TRUE(*partial);
    EXPECT_EQ(file("geosite-x.srs"), content("geosite-x", 'w'));
    EXPECT_NE(ReadFileText((dir / "app.log"))->find("ruleset refresh partial failures: geosite-cn.srs"),
              std::string::npos);
    EXPECT_EQ(*config::readRuleSetRefreshTime(ruleDir), nowMillis());
}

TEST_F(RuleSetRefreshTest, DownloadSizeLimits) {
    net::HTTPClient client = ruleSetHTTPClient();
    // 64 bytes is rejected as "unexpected size 64" and 65 is accepted, so the floor lies between
    // them; a path the stub lacks gives "HTTP 404".
    host.set("/small", {200, std::string(64, 'x')});
    host.set("/smallest", {200, std::string(65, 'x')});
    auto tooSmall = downloadRuleSetFile(Context::Background(), client, host.url("") + "/small");
    ASSERT_FALSE(tooSmall);
    EXPECT_EQ(tooSmall.error().message(), "unexpected size 64");
    EXPECT_TRUE(downloadRuleSetFile(Context::Background(), client, host.url("") + "/smallest"));
    auto missing = downloadRuleSetFile(Context::Background(), client, host.url("") + "/nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "HTTP 404");
}

}  // namespace
}  // namespace ovrin::core
