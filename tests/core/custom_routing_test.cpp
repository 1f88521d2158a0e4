/*
 * Tests the custom routing domain lists and rule set seeding. Adding, moving and removing domains
 * must be saved to settings. Refused adds and failed saves must leave the lists unchanged, and
 * stored lists are normalised on load. The fixture builds a new Paths object on each call, all
 * over the same temporary folders, and waits for the app's warm-up so rule set files exist before
 * checks run.
 */
#include <gtest/gtest.h>

#include "base/fileio.h"
#include "config/custom_domains.h"
#include "config/ruleset_catalog.h"
#include "config/ruleset_dir.h"
#include "core/app.h"
#include "core/rulesets.h"
#include "core/settings.h"
#include "temp_dir.h"

namespace ovrin::core {
namespace {

using Lists = std::vector<std::string>;

class AppFixture : public ::testing::Test {
protected:
    // A new object each call, but always the same two folders, so settings written through one are
    // read through another.
    std::shared_ptr<Paths> paths() { return Paths::ForFolders(tmp_ / "app", tmp_ / "ProgramData"); }

    std::unique_ptr<App> newApp() {
        auto p = paths();
        auto app = App::NewAppWithPaths(p);
        EXPECT_TRUE(app) << app.error().message();
        // Waiting lets the warm-up finish seeding rule sets before the test inspects or removes
        // files.
        EXPECT_TRUE(p->WaitWarm(std::chrono::seconds(60)));
        return app ? std::move(*app) : nullptr;
    }

    // Reads the settings back from disk, so a check sees what was saved, not what the app holds.
    Settings storedSettings() {
        auto [s, err] = loadSettings(paths()->SettingsPath);
        EXPECT_FALSE(err);
        return s;
    }

    testing::TempDir tmp_;
};

TEST_F(AppFixture, AddMoveRemoveAreSaved) {
    auto app = newApp();
    ASSERT_TRUE(app);
    // A URL is cut down to its host; a wildcard prefix, capitals and a trailing dot are removed.
    // False adds to the direct list and true to the proxy list, the pair's first and second
    // members.
    ASSERT_TRUE(app->AddCustomRoutingDomain("https://shop.example.com/a?b=c", false));
    ASSERT_TRUE(app->AddCustomRoutingDomain("*.Other.org.", true));
    EXPECT_EQ(app->CustomRoutingDomains(), std::make_pair(Lists{"shop.example.com"}, Lists{"other.org"}));
    EXPECT_EQ(storedSettings().CustomDirectDomains, Lists{"shop.example.com"});
    EXPECT_EQ(storedSettings().CustomProxyDomains, Lists{"other.org"});

    // A domain already in the other list is moved, and it is appended to the end of the proxy
    // list.
    ASSERT_TRUE(app->AddCustomRoutingDomain("SHOP.example.com", true));  // a move
    EXPECT_EQ(app->CustomRoutingDomains(), std::make_pair(Lists{}, Lists{"other.org", "shop.example.com"}));

    ASSERT_TRUE(app->RemoveCustomRoutingDomain("Other.ORG"));
    EXPECT_EQ(storedSettings().CustomProxyDomains, Lists{"shop.example.com"});
    // A second removal reports not found.
    auto missing = app->RemoveCustomRoutingDomain("other.org");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(config::ErrCustomRoutingNotFound()));
}

TEST_F(AppFixture, RefusalsAndSaveFailuresChangeNothing) {
    auto app = newApp();
    ASSERT_TRUE(app);
    // Five domains fill the limit; the refused add goes to the proxy list, so the limit counts
    // both lists together.
    for (const char* d : {"a.com", "b.com", "c.com", "d.com", "e.com"}) ASSERT_TRUE(app->AddCustomRoutingDomain(d, false));
    auto before = app->CustomRoutingDomains();
    auto limit = app->AddCustomRoutingDomain("f.com", true);
    ASSERT_FALSE(limit);
    EXPECT_TRUE(limit.error().is(config::ErrCustomRoutingLimit()));
    // Duplicates are matched without regard to case, and an IP address is refused as invalid.
    auto dup = app->AddCustomRoutingDomain("A.COM", false);
    EXPECT_TRUE(dup.error().is(config::ErrCustomRoutingDuplicate()));
    auto invalid = app->AddCustomRoutingDomain("192.0.2.7", false);
    EXPECT_TRUE(invalid.error().is(config::ErrCustomRoutingInvalid()));
    EXPECT_EQ(app->CustomRoutingDomains(), before);

    // A directory where prefs.json should be: the save fails, the lists stay.
    std::string prefs = paths()->SettingsPath;
    std::string savedText = ReadFileText(prefs).value();
    // Replacing prefs.json with a non-empty directory makes the next save fail.
    ASSERT_TRUE(RemoveFile(prefs));
    ASSERT_TRUE(MakeDirs(JoinPath(prefs, "x")));
    // The removal fails and is not kept in memory either.
    EXPECT_FALSE(app->RemoveCustomRoutingDomain("a.com"));
    EXPECT_EQ(app->CustomRoutingDomains(), before);
}

TEST_F(AppFixture, LoadingNormalisesStoredLists) {
    Settings s;
    // dup.com appears in both lists: loading keeps the direct entry, drops the proxy copy, then
    // trims the proxy list so both lists hold five domains in all (3 direct + 2 proxy).
    s.CustomDirectDomains = {"Dup.com", "d1.com", "d2.com"};
    s.CustomProxyDomains = {"dup.com", "p1.com", "p2.com", "p3.com", "p4.com"};
    ASSERT_TRUE(MakeDirs(DirName(paths()->SettingsPath)));
    ASSERT_TRUE(WriteFileText(paths()->SettingsPath, encodeSettings(s)));
    auto app = newApp();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->CustomRoutingDomains(), std::make_pair(Lists{"dup.com", "d1.com", "d2.com"}, Lists{"p1.com", "p2.com"}));
}

TEST_F(AppFixture, WarmUpSeedsTheRuleSets) {
    auto app = newApp();
    ASSERT_TRUE(app);
    std::string rs = app->paths().RuleSetDir;
    // Every catalog entry must exist as a file after warm-up.
    for (const auto& e : config::ruleSetCatalog()) EXPECT_TRUE(IsRegularFile(JoinPath(rs, e.fileName))) << e.fileName;
    EXPECT_TRUE(config::MissingCriticalRuleSetFiles(rs).empty());
}

TEST_F(AppFixture, PrepareRuleSetsOnlyInRuleMode) {
    auto p = paths();
    ASSERT_TRUE(MakeDirs(p->RuleSetDir));
    // Global mode seeds nothing; " Rule " is trimmed and matched without regard to case.
    ASSERT_TRUE(PrepareRuleSetsForRuleMode(*p, "global"));
    EXPECT_FALSE(IsRegularFile(JoinPath(p->RuleSetDir, "geosite-cn.srs")));
    ASSERT_TRUE(PrepareRuleSetsForRuleMode(*p, " Rule "));
    EXPECT_TRUE(IsRegularFile(JoinPath(p->RuleSetDir, "geosite-cn.srs")));

    // A file where the directory should be: the seeding error is wrapped.
    ASSERT_TRUE(RemoveFile(JoinPath(p->RuleSetDir, "geosite-cn.srs")));
    // The directory is replaced by a file so seeding fails; the error comes back prefixed
    // "rulesets: ".
    std::filesystem::remove_all(PathFromUtf8(p->RuleSetDir));
    ASSERT_TRUE(WriteFileText(p->RuleSetDir, "x"));
    auto st = PrepareRuleSetsForRuleMode(*p, "rule");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("rulesets: ")) << st.error().message();
}

}  // namespace
}  // namespace ovrin::core
