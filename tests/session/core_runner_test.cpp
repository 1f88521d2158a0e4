// The runner against a helper that behaves like a core (prints, then exits
// or waits to be killed); the stand-in core itself is in the core tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/format.h"
#include "session/core_runner.h"
#include "temp_dir.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

using testing::waitFor;

// The fixture lays out the runner's directories under a temporary root. It puts the config and log
// files beside them and counts calls to the runner's log-prepare callback.
class CoreRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths_ = {(root_ / "app"), (root_ / "data"), (root_ / "data/r")};
        ASSERT_TRUE(MakeDirs(paths_.appDir));
        ASSERT_TRUE(MakeDirs(paths_.runtimeDir));
        config_ = (root_ / "work.json");
        log_ = (root_ / "core.log");
    }
    // Copies the test helper under the core's executable name into the app directory, where the
    // runner looks for it. std::filesystem::copy_file fails if the target already exists, so this
    // is called at most once per test.
    void installCore() {
        std::filesystem::copy_file(PathFromUtf8(testing::testChildPath()),
                                   PathFromUtf8(JoinPath(paths_.appDir, kCoreExecutableName)));
    }
    // The helper's behaviour follows the config text, as the tests use it: "block" keeps it
    // running, "exit N" ends it with code N, and "chatter N" makes it print a large amount of
    // output.
    void writeConfig(const std::string& text) { ASSERT_TRUE(WriteFileText(config_, text)); }
    // The callback records how often, and with which path, the runner prepares the log. The tests
    // check that it runs once with the log path, and not at all when Start fails early.
    std::unique_ptr<sidecarCoreRunner> runner() {
        return std::make_unique<sidecarCoreRunner>(paths_, [this](const std::string& p) {
            ++prepared_;
            preparedPath_ = p;
        });
    }
    std::string pidFile() const { return JoinPath(paths_.runtimeDir, kCorePidFileName); }
    // A missing log reads as empty. This lets the waitFor predicates poll before the core has
    // created the file.
    std::string logText() const {
        auto t = ReadFileText(log_);
        return t ? *t : "";
    }

    ovrin::testing::TempDir root_;
    CoreRunnerPaths paths_;
    std::string config_, log_;
    int prepared_ = 0;
    std::string preparedPath_;
};

TEST_F(CoreRunnerTest, StartsStopsAndCopiesOutput) {
    installCore();
    writeConfig("block");
    auto r = runner();
    auto started = r->Start(config_, log_, "");
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_TRUE(r->IsRunning());
    EXPECT_EQ(prepared_, 1);
    EXPECT_EQ(preparedPath_, log_);
    // The pid file must hold the decimal pid followed by a newline.
    long pid = r->pid();
    ASSERT_GT(pid, 0);
    auto pidText = ReadFileText(pidFile());
    ASSERT_TRUE(pidText);
    EXPECT_EQ(*pidText, Format("%d\n", pid));

    // A second Start while the core runs fails. It leaves the first process running under the same
    // pid.
    auto again = r->Start(config_, log_, "");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "sing-box already running");
    EXPECT_TRUE(r->IsRunning());
    EXPECT_EQ(r->pid(), pid);

    // The core starts in its own directory, with DataDir as -D.
    std::string want = Format("cwd=%s args=run -c %s -D %s", paths_.appDir, config_, paths_.dataDir);
    // Output is copied into the log asynchronously, so these checks poll instead of reading once.
    EXPECT_TRUE(waitFor([&] { return logText().find("core stderr line") != std::string::npos; })) << logText();
    EXPECT_TRUE(waitFor([&] { return logText().find(want) != std::string::npos; })) << logText() << "\nwant " << want;

    // After Stop with a 3 s grace period, the pid file must be gone.
    ASSERT_TRUE(r->Stop(3s));
    EXPECT_FALSE(r->IsRunning());
    EXPECT_FALSE(IsRegularFile(pidFile()));
}

TEST_F(CoreRunnerTest, LogIsAppendedAndWorkDirPassed) {
    installCore();
    writeConfig("exit 0");
    // Text written before Start must still lead the log, which shows the log is appended to. The
    // third argument of Start replaces the data directory as the -D value.
    ASSERT_TRUE(WriteFileText(log_, "earlier run\n"));
    auto r = runner();
    ASSERT_TRUE(r->Start(config_, log_, root_.path()));
    EXPECT_TRUE(waitFor([&] { return !r->IsRunning(); }));
    EXPECT_TRUE(waitFor([&] { return logText().find("core stderr line") != std::string::npos; }));
    EXPECT_TRUE(logText().starts_with("earlier run\n"));
    EXPECT_NE(logText().find("-D " + root_.path()), std::string::npos);
}

// Without a log the output goes nowhere, but it must go: a core that says
// more than a pipe holds still runs to its end.
TEST_F(CoreRunnerTest, WithoutALogTheCoreMaySayAnything) {
    // "chatter 80" prints more than a pipe holds. The core can only exit if the runner drains that
    // output even with an empty log path.
    installCore();
    writeConfig("chatter 80");
    auto r = runner();
    ASSERT_TRUE(r->Start(config_, "", ""));
    EXPECT_TRUE(waitFor([&] { return !r->IsRunning(); }));
    // With no log path given, no log file may be created.
    EXPECT_FALSE(IsRegularFile(log_));
}

TEST_F(CoreRunnerTest, CoreThatExitsByItselfIsNoticedAndCanBeStartedAgain) {
    installCore();
    // "exit 3" makes the core end by itself. IsRunning must notice this, and a fresh Start must
    // then succeed.
    writeConfig("exit 3");
    auto r = runner();
    ASSERT_TRUE(r->Start(config_, log_, ""));
    EXPECT_TRUE(waitFor([&] { return !r->IsRunning(); }));
    writeConfig("block");
    ASSERT_TRUE(r->Start(config_, log_, ""));
    EXPECT_TRUE(r->IsRunning());
    // A zero grace period still has to stop the core.
    ASSERT_TRUE(r->Stop(0s));
    EXPECT_FALSE(r->IsRunning());
}

TEST_F(CoreRunnerTest, StopWithoutCoreRemovesLeftoverPidFile) {
    // With no core started, Stop still succeeds and removes a leftover pid file.
    ASSERT_TRUE(WriteFileText(pidFile(), "4242\n"));
    auto r = runner();
    ASSERT_TRUE(r->Stop(3s));
    EXPECT_FALSE(IsRegularFile(pidFile()));
}

TEST_F(CoreRunnerTest, StartFailures) {
    writeConfig("block");
    {
        // No core beside us: fails before the log is touched.
        auto r = runner();
        // With no core beside the app, Start fails before the prepare callback runs and before the
        // log file exists.
        auto st = r->Start(config_, log_, "");
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message().starts_with("sing-box.exe not found beside OvrinWin7.exe: ")) << st.error().message();
        EXPECT_EQ(prepared_, 0);
        EXPECT_FALSE(IsRegularFile(log_));
    }
    {
        // Without paths, no core path can be derived. Start reports that instead of failing on a
        // lookup.
        sidecarCoreRunner r(std::nullopt, nullptr);
        EXPECT_EQ(r.singBoxPath(), "");
        auto st = r.Start(config_, log_, "");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "paths is nil");
    }
    installCore();
    {
        auto r = runner();
        // A missing config file fails Start after the core has been found, and nothing is left
        // running.
        auto st = r->Start((root_ / "missing.json"), log_, "");
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message().starts_with("config not found: ")) << st.error().message();
        EXPECT_FALSE(r->IsRunning());
    }
    {
        // A log file that cannot be opened is returned as it is.
        auto r = runner();
        // The log's parent directory does not exist, so opening the log fails. That open error is
        // returned as is.
        auto st = r->Start(config_, (root_ / "no-such-dir/core.log"), "");
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message().starts_with("open ")) << st.error().message();
        EXPECT_FALSE(r->IsRunning());
    }
}

TEST_F(CoreRunnerTest, StartOfSomethingThatIsNotAProgramFails) {
    writeConfig("block");
    // A text file under the core's name makes the process launch itself fail. That failure must
    // leave neither a running core nor a pid file.
    ASSERT_TRUE(WriteFileText(JoinPath(paths_.appDir, kCoreExecutableName), "not a program"));
    auto r = runner();
    auto st = r->Start(config_, log_, "");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("start sing-box: ")) << st.error().message();
    EXPECT_FALSE(r->IsRunning());
    EXPECT_FALSE(IsRegularFile(pidFile()));
}

}  // namespace
}  // namespace ovrin::session
