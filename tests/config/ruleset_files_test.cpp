/*
 * Tests how a rule-set directory is filled and checked. It covers seeding from bundled files and
 * from a folder beside the executable, keeping downloads recorded in a manifest, listing missing
 * critical files, the refresh time stamp and the bundle itself. The Seeding fixture gives each
 * test a fresh temporary directory with an rs target, an app-rs source and a four-file bundle; one
 * of those files is not a .srs name.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/sha256.h"
#include "config/bundled_rulesets.h"
#include "config/ruleset_catalog.h"
#include "config/ruleset_dir.h"
#include "config/ruleset_seed.h"
#include "temp_dir.h"

namespace ovrin::config {
namespace {

namespace fs = std::filesystem;

// A missing file reads as "<missing>", so a failed comparison shows the absence instead of an
// empty string.
std::string read(const std::string& path) { return ReadFileText(path).value_or("<missing>"); }

class Seeding : public ::testing::Test {
protected:
    std::string rs() const { return tmp_ / "rs"; }
    std::string appRs() const { return tmp_ / "app-rs"; }
    std::string at(std::string_view name) const { return JoinPath(rs(), name); }

    testing::TempDir tmp_;
    const std::vector<BundledFile> bundle_ = {
        {"geosite-cn.srs", "built-in cn"},
        {"geosite-douyin.srs", "built-in douyin"},
        {"geoip-cn.srs", "built-in geoip"},
        {"README.txt", "not a rule set"},
    };
};

TEST_F(Seeding, FillsTheDirectoryAndLeavesOtherFilesAlone) {
    ASSERT_TRUE(MakeDirs(rs()));
    ASSERT_TRUE(WriteFileText(at("geosite-cn.srs"), "stale"));
    ASSERT_TRUE(WriteFileText(at("mine.srs"), "user file"));
    ASSERT_TRUE(WriteFileText(at("notes.txt"), "notes"));
    // Seeding overwrites a bundled name that holds stale bytes but leaves names outside the bundle
    // untouched, .srs or not.
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    EXPECT_EQ(read(at("geosite-cn.srs")), "built-in cn");
    EXPECT_EQ(read(at("geosite-douyin.srs")), "built-in douyin");
    EXPECT_EQ(read(at("geoip-cn.srs")), "built-in geoip");
    // The bundle's non-.srs entry is never written.
    EXPECT_FALSE(IsRegularFile(at("README.txt")));
    EXPECT_EQ(read(at("mine.srs")), "user file");
    EXPECT_EQ(read(at("notes.txt")), "notes");
    EXPECT_TRUE(MissingCriticalRuleSetFiles(rs()).empty());
}

TEST_F(Seeding, EqualFilesAreNotRewritten) {
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    // The file is backdated by a day so that a rewrite with equal bytes would still show as a
    // changed write time.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(PathFromUtf8(at("geoip-cn.srs")), old);
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    EXPECT_EQ(fs::last_write_time(PathFromUtf8(at("geoip-cn.srs"))), old);
}

TEST_F(Seeding, FolderBesideTheExecutableWinsEveryTime) {
    ASSERT_TRUE(MakeDirs(JoinPath(appRs(), "sub.srs")));  // folders are skipped
    ASSERT_TRUE(WriteFileText(JoinPath(appRs(), "geosite-cn.srs"), "admin cn"));
    ASSERT_TRUE(WriteFileText(JoinPath(appRs(), "extra.srs"), "admin extra"));
    ASSERT_TRUE(WriteFileText(JoinPath(appRs(), "geosite-cn.srs.bak"), "ignored"));
    // Two rounds prove the admin copy replaces the bundled one even after a seed has already
    // written it.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
        EXPECT_EQ(read(at("geosite-cn.srs")), "admin cn");
        EXPECT_EQ(read(at("extra.srs")), "admin extra");
    }
    // Only .srs names are copied from app-rs, so the .bak file and the sub.srs folder never
    // appear.
    EXPECT_FALSE(IsRegularFile(at("geosite-cn.srs.bak")));
    EXPECT_FALSE(fs::exists(PathFromUtf8(at("sub.srs"))));
}

// The commit records "<sha256 hex> <name>" in the manifest, and seeding keeps a file whose bytes
// still hash to its record.
TEST_F(Seeding, KeepsAFileTheRefreshWroteUntilItChanges) {
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    ASSERT_TRUE(commitDownloadedRuleSet(rs(), "geosite-cn.srs", "downloaded cn"));
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    EXPECT_EQ(read(at("geosite-cn.srs")), "downloaded cn");
    EXPECT_EQ(read(at(kDownloadManifestName)), Sha256Hex("downloaded cn") + " geosite-cn.srs\n");

    // A later download replaces the record; a damaged file is seeded again.
    ASSERT_TRUE(commitDownloadedRuleSet(rs(), "geosite-cn.srs", "newer cn"));
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    EXPECT_EQ(read(at("geosite-cn.srs")), "newer cn");
    // After the overwrite the hash no longer matches the record, so the next seed puts the bundled
    // bytes back.
    ASSERT_TRUE(WriteFileText(at("geosite-cn.srs"), "damaged"));
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    EXPECT_EQ(read(at("geosite-cn.srs")), "built-in cn");
}

// A file in app-rs replaces even a recorded download.
TEST_F(Seeding, FolderBesideTheExecutableBeatsADownload) {
    ASSERT_TRUE(commitDownloadedRuleSet(rs(), "geosite-cn.srs", "downloaded cn"));
    ASSERT_TRUE(MakeDirs(appRs()));
    ASSERT_TRUE(WriteFileText(JoinPath(appRs(), "geosite-cn.srs"), "admin cn"));
    ASSERT_TRUE(seedRuleSets(rs(), appRs(), bundle_));
    EXPECT_EQ(read(at("geosite-cn.srs")), "admin cn");
}

// An empty directory argument is a successful no-op. A plain file where rs should be makes seeding
// fail, and so does a directory occupying one target name.
TEST_F(Seeding, EmptyDirectoryArgumentDoesNothingAndWriteErrorsSurface) {
    EXPECT_TRUE(seedRuleSets("", appRs(), bundle_));
    ASSERT_TRUE(WriteFileText(rs(), "a file where the directory should be"));
    EXPECT_FALSE(seedRuleSets(rs(), appRs(), bundle_));
    ASSERT_TRUE(RemoveFile(rs()));
    ASSERT_TRUE(MakeDirs(at("geoip-cn.srs")));  // a directory in the way of one file
    EXPECT_FALSE(syncBundledRuleSets(rs(), bundle_));
}

// An empty path or a missing directory reports every critical file. An empty file or a directory
// under a critical name counts as missing, and the result keeps the criticalRuleSetFiles order.
TEST(MissingCriticalRuleSetFiles, EmptyDirectoriesAndMissing) {
    testing::TempDir tmp;
    EXPECT_EQ(MissingCriticalRuleSetFiles(""), criticalRuleSetFiles());
    EXPECT_EQ(MissingCriticalRuleSetFiles(tmp / "none"), criticalRuleSetFiles());
    ASSERT_TRUE(WriteFileText(tmp / "geosite-cn.srs", "x"));
    ASSERT_TRUE(WriteFileText(tmp / "geosite-douyin.srs", ""));
    ASSERT_TRUE(MakeDirs(tmp / "geoip-cn.srs"));
    EXPECT_EQ(MissingCriticalRuleSetFiles(tmp.path()), (std::vector<std::string>{"geosite-douyin.srs", "geoip-cn.srs"}));
}

// The stamp in .remote_refresh_at is plain decimal milliseconds with no newline. A missing, empty,
// non-numeric, trailing-junk or overflowing stamp reads as no value.
TEST(RefreshStamp, DecimalMillisecondsWithoutLineEnd) {
    testing::TempDir tmp;
    EXPECT_FALSE(readRuleSetRefreshTime(tmp.path()));
    ASSERT_TRUE(writeRuleSetRefreshTime(tmp.path(), 1781234567890));
    EXPECT_EQ(read(tmp / ".remote_refresh_at"), "1781234567890");
    EXPECT_EQ(readRuleSetRefreshTime(tmp.path()).value(), 1781234567890);
    for (const char* bad : {"", "12x", "abc", "99999999999999999999999"}) {
        ASSERT_TRUE(WriteFileText(tmp / ".remote_refresh_at", bad));
        EXPECT_FALSE(readRuleSetRefreshTime(tmp.path())) << bad;
    }
}

// The bundle has exactly one file per catalogue entry, and each file starts with the four-byte
// "SRS\x01" header.
TEST(BundledRuleSets, OneNonEmptyFilePerCatalogueEntry) {
    const auto& bundle = bundledRuleSets();
    ASSERT_EQ(bundle.size(), ruleSetCatalog().size());
    for (const auto& e : ruleSetCatalog()) {
        bool found = false;
        for (const auto& f : bundle) {
            if (f.name == e.fileName) {
                found = true;
                EXPECT_TRUE(f.bytes.starts_with(std::string_view("SRS\x01", 4))) << e.fileName;
            }
        }
        EXPECT_TRUE(found) << e.fileName;
    }
}

}  // namespace
}  // namespace ovrin::config
