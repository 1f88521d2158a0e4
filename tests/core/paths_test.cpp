#include <gtest/gtest.h>

#include <atomic>

#include "core/paths.h"
#include "temp_dir.h"

namespace ovrin::core {
namespace {

TEST(Paths, Layout) {
    auto p = Paths::ForFolders("/opt/app", "/pd");
    EXPECT_EQ(p->DataDir, JoinPath("/pd", "nr-svc"));
    EXPECT_EQ(p->ProfilesDir, JoinPath(p->DataDir, "p"));
    EXPECT_EQ(p->RuntimeDir, JoinPath(p->DataDir, "r"));
    EXPECT_EQ(p->ConfigDir, JoinPath(p->DataDir, "c"));
    EXPECT_EQ(p->RuleSetDir, JoinPath(p->DataDir, "rs"));
    EXPECT_EQ(p->LogsDir, JoinPath(JoinPath("/pd", "Ovrin"), "logs"));
    EXPECT_EQ(p->AppLogPath, JoinPath(p->LogsDir, "app.log"));
    EXPECT_EQ(p->SingBoxLog, JoinPath(p->LogsDir, "core.log"));
    EXPECT_EQ(p->ActiveConfig, JoinPath(p->ConfigDir, "work.json"));
    EXPECT_EQ(p->SubscriptionStorePath(), JoinPath(p->ProfilesDir, "store.dat"));
    EXPECT_EQ(p->NodeDNSCachePath(), JoinPath(p->DataDir, "node_dns_cache.json"));
}

TEST(Paths, DefaultProgramData) {
    auto p = Paths::ForFolders("/opt/app", "");
    EXPECT_EQ(p->DataDir, JoinPath("C:\\ProgramData", "nr-svc"));
    EXPECT_EQ(p->LogsDir, JoinPath(JoinPath("C:\\ProgramData", "Ovrin"), "logs"));
}

struct CountingSteps {
    std::atomic<int> toolRuns{0};
    std::atomic<int> seeds{0};
    std::atomic<int> hides{0};
    int toolExit = 0;
    Paths::WarmupSteps steps() {
        return {
            .runTool = [this](const std::string& prog, const std::vector<std::string>& args) -> Result<int> {
                EXPECT_EQ(prog, "icacls");
                EXPECT_EQ(args.size(), 4u);
                ++toolRuns;
                return toolExit;
            },
            .seedRuleSets = [this](const Paths&) -> Status {
                ++seeds;
                return Fail("seed broke");
            },
            .hideDirectory = [this](const std::string&) -> Status {
                ++hides;
                return {};
            },
        };
    }
};

TEST(Paths, EnsureCreatesDirsAndWarmsOnce) {
    testing::TempDir dir;
    auto p = Paths::ForFolders(dir.str(), dir.join("pd"));
    CountingSteps counts;
    p->setWarmupSteps(counts.steps());
    ASSERT_TRUE(p->Ensure());
    ASSERT_TRUE(p->Ensure());
    for (const auto& d : {p->DataDir, p->ProfilesDir, p->RuntimeDir, p->ConfigDir, p->RuleSetDir, p->LogsDir})
        EXPECT_TRUE(IsDirectory(d)) << d;
    auto first = p->WaitWarm(std::chrono::seconds(30));
    auto second = p->WaitWarm(std::chrono::milliseconds(0));
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(first.error().message(), "seed broke");
    EXPECT_TRUE(second.error().sameAs(first.error()));
    EXPECT_EQ(counts.toolRuns, 1);
    EXPECT_EQ(counts.seeds, 1);
    EXPECT_EQ(counts.hides, 1);
    EXPECT_TRUE(IsRegularFile(JoinPath(p->DataDir, ".acl_users_ok")));
}

TEST(Paths, EnsureFailsWhenADirectoryIsAFile) {
    testing::TempDir dir;
    auto p = Paths::ForFolders(dir.str(), dir.str());
    ASSERT_TRUE(WriteFileText(dir.join("nr-svc"), "x"));
    EXPECT_FALSE(p->Ensure());
}

TEST(EnsureDataDirACL, MarkerRules) {
    testing::TempDir dir;
    int runs = 0;
    int exitCode = 5;
    ToolRunner runner = [&](const std::string&, const std::vector<std::string>&) -> Result<int> {
        ++runs;
        return exitCode;
    };
    // A failing tool writes no marker, so the next start tries again.
    EXPECT_FALSE(ensureDataDirACL(dir.str(), runner));
    EXPECT_FALSE(IsRegularFile(dir.join(".acl_users_ok")));
    // A directory with the marker's name does not count.
    ASSERT_TRUE(MakeDirs(dir.join(".acl_users_ok")));
    exitCode = 0;
    EXPECT_TRUE(ensureDataDirACL(dir.str(), runner));
    EXPECT_EQ(runs, 2);
    std::filesystem::remove(PathFromUtf8(dir.join(".acl_users_ok")));
    EXPECT_TRUE(ensureDataDirACL(dir.str(), runner));
    EXPECT_EQ(ReadFileText(dir.join(".acl_users_ok")).value(), "1\n");
    EXPECT_TRUE(ensureDataDirACL(dir.str(), runner));
    EXPECT_EQ(runs, 3);  // the marker stops further runs
    EXPECT_TRUE(ensureDataDirACL("", runner));
}

}  // namespace
}  // namespace ovrin::core
