/*
 * Checks how Paths derives its folders from an install folder and a program-data root, and how
 * Ensure and the data-folder permission grant behave when their side effects go through injected
 * hooks. CountingSteps stands in for the three warm-up hooks and counts each call. The tests then
 * show that Ensure creates every folder, that warm-up runs once, and that its error is kept for
 * each later WaitWarm. The grant tests trace the marker file that stops repeat runs, and check
 * that a link planted in place of a folder is passed by.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/fileio.h"
#include "base/strings.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace ovrin::core {
namespace {

// None of the expected paths uses the first argument: every folder sits under DataDir, which is
// "nr-svc" under the program-data root, except LogsDir, which sits under "Ovrin" in that same
// root.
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
    // An empty program-data root falls back to the literal C:\ProgramData on any host, since both
    // expected values are built from that literal with JoinPath.
    auto p = Paths::ForFolders("/opt/app", "");
    EXPECT_EQ(p->DataDir, JoinPath("C:\\ProgramData", "nr-svc"));
    EXPECT_EQ(p->LogsDir, JoinPath(JoinPath("C:\\ProgramData", "Ovrin"), "logs"));
}

// The counters are atomic so the test thread can read them safely wherever warm-up calls the
// hooks.
struct CountingSteps {
    std::atomic<int> toolRuns{0};
    std::atomic<int> seeds{0};
    std::atomic<int> hides{0};
    // The exit code every fake icacls run reports; 0 counts as success.
    int toolExit = 0;
    Paths::WarmupSteps steps() {
        return {
            .runTool = [this](const std::string& prog, const std::vector<std::string>& args) -> Result<int> {
                EXPECT_EQ(prog, "icacls.exe");
                EXPECT_EQ(args.size(), 3u);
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
    auto p = Paths::ForFolders(dir.path(), (dir / "pd"));
    CountingSteps counts;
    p->setWarmupSteps(counts.steps());
    ASSERT_TRUE(p->Ensure());
    // A second Ensure must neither fail nor start warm-up again; the counts below prove one run.
    ASSERT_TRUE(p->Ensure());
    for (const auto& d : {p->DataDir, p->ProfilesDir, p->RuntimeDir, p->ConfigDir, p->RuleSetDir, p->LogsDir})
        EXPECT_TRUE(IsDirectory(d)) << d;
    auto first = p->WaitWarm(std::chrono::seconds(30));
    // With a zero wait this still returns at once, because warm-up has already finished and its
    // stored result is the same error as the first wait's.
    auto second = p->WaitWarm(std::chrono::milliseconds(0));
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(first.error().message(), "seed broke");
    EXPECT_TRUE(second.error().sameAs(first.error()));
    EXPECT_EQ(counts.toolRuns, 5);  // one grant per data folder
    EXPECT_EQ(counts.seeds, 1);
    EXPECT_EQ(counts.hides, 1);
    // The permission marker is written even though seeding failed, so the grant's success is
    // recorded apart from warm-up's overall error.
    EXPECT_TRUE(IsRegularFile(JoinPath(p->DataDir, ".acl_users_ok")));
}

TEST(Paths, EnsureFailsWhenADirectoryIsAFile) {
    testing::TempDir dir;
    // With the temp folder as program-data root, DataDir is dir/nr-svc, and the file written there
    // blocks directory creation.
    auto p = Paths::ForFolders(dir.path(), dir.path());
    ASSERT_TRUE(WriteFileText((dir / "nr-svc"), "x"));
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
    const std::vector<std::string> folders = {dir.path()};
    // A failing tool writes no marker, so the next start tries again.
    EXPECT_FALSE(ensureDataDirACL(folders, runner));
    EXPECT_FALSE(IsRegularFile((dir / ".acl_users_ok")));
    // A directory with the marker's name does not count.
    ASSERT_TRUE(MakeDirs((dir / ".acl_users_ok")));
    exitCode = 0;
    EXPECT_TRUE(ensureDataDirACL(folders, runner));
    // Trace: exit 5 gave runs=1 and no marker; with exit 0 and a directory under the marker's
    // name, the tool runs again, so runs=2.
    EXPECT_EQ(runs, 2);
    // Removing that directory lets the next successful grant write the real marker file.
    std::filesystem::remove(PathFromUtf8((dir / ".acl_users_ok")));
    EXPECT_TRUE(ensureDataDirACL(folders, runner));
    EXPECT_EQ(ReadFileText((dir / ".acl_users_ok")).value(), "1\n");
    EXPECT_TRUE(ensureDataDirACL(folders, runner));
    EXPECT_EQ(runs, 3);  // the marker stops further runs
    // An empty folder name and an empty list both report success.
    EXPECT_TRUE(ensureDataDirACL({""}, runner));
    EXPECT_TRUE(ensureDataDirACL({}, runner));
}

// The grant names each folder the program made, never a whole tree, and
// passes by a link planted where a folder should be.
TEST(EnsureDataDirACL, GrantsOnlyOwnFoldersAndSkipsLinks) {
    testing::TempDir dir;
    auto p = Paths::ForFolders(dir.path(), (dir / "pd"));
    for (const auto& d : p->dataFolders()) ASSERT_TRUE(MakeDirs(d));
    ASSERT_TRUE(MakeDirs((dir / "elsewhere")));
    // RuleSetDir is replaced by a link to a folder the program did not make; hosts that refuse to
    // create links skip the test.
    std::filesystem::remove(PathFromUtf8(p->RuleSetDir));
    std::error_code ec;
    std::filesystem::create_directory_symlink(PathFromUtf8((dir / "elsewhere")), PathFromUtf8(p->RuleSetDir), ec);
    if (ec) GTEST_SKIP() << "cannot make a directory link here: " << ec.message();

    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    ToolRunner runner = [&](const std::string& prog, const std::vector<std::string>& args) -> Result<int> {
        calls.emplace_back(prog, args);
        return 0;
    };
    ASSERT_TRUE(ensureDataDirACL(p->dataFolders(), runner));
    std::vector<std::string> granted;
    for (const auto& [prog, args] : calls) {
        EXPECT_EQ(prog, "icacls.exe");
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[1], "/grant");
        EXPECT_EQ(args[2], "BUILTIN\\Users:(OI)(CI)M");
        granted.push_back(args[0]);
    }
    // The grants follow dataFolders order, and the linked RuleSetDir is left out, so four calls
    // are made instead of five.
    EXPECT_EQ(granted, (std::vector<std::string>{p->DataDir, p->ProfilesDir, p->RuntimeDir, p->ConfigDir}));

    // A data folder that is itself a link gets nothing and no marker.
    testing::TempDir other;
    auto q = Paths::ForFolders(other.path(), (other / "pd"));
    ASSERT_TRUE(MakeDirs((other / "pd")));
    std::filesystem::create_directory_symlink(PathFromUtf8((dir / "elsewhere")), PathFromUtf8(q->DataDir), ec);
    ASSERT_FALSE(ec) << ec.message();
    calls.clear();
    // Here DataDir itself is the link, and the whole grant fails before any tool runs.
    EXPECT_FALSE(ensureDataDirACL(q->dataFolders(), runner));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(IsRegularFile(JoinPath(q->DataDir, ".acl_users_ok")));
}

#ifdef _WIN32
TEST(SystemToolPath, NamesTheSystemDirectory) {
    auto path = platform::SystemToolPath("icacls.exe");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_TRUE(path->ends_with("\\icacls.exe")) << *path;
    // The lookup is case-insensitive because the system folder's spelling can vary in case.
    EXPECT_NE(ToLowerASCII(*path).find("system32"), std::string::npos) << *path;
    EXPECT_TRUE(IsRegularFile(*path)) << *path;
}
#endif

}  // namespace
}  // namespace ovrin::core
