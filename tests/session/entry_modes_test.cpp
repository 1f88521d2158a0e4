// The executable's --proxy-watch and --cleanup modes, run for real with a
// throw-away ProgramData.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fileio.h"
#include "session/system_proxy.h"
#include "temp_dir.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

using testing::TestProcess;

// Goes three directories up from a path beside the test binary to reach the build directory, where
// the client executable sits. The executable name differs by platform.
std::string clientExe() {
    std::string build = DirName(DirName(DirName(testing::besideTestExe("x"))));
#ifdef _WIN32
    return JoinPath(build, "OvrinWin7.exe");
#else
    return JoinPath(build, "OvrinWin7");
#endif
}

// Sets ProgramData for this process. Child processes inherit it, so the client's data and logs go
// under the temporary directory.
void setProgramData(const std::string& dir) {
#ifdef _WIN32
    _putenv_s("ProgramData", dir.c_str());
#else
    ::setenv("ProgramData", dir.c_str(), 1);
#endif
}

class EntryModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsRegularFile(clientExe())) << clientExe();
        setProgramData(dir_.path());
#ifndef _WIN32
        // Away from Windows, the system proxy is kept in a JSON file under the temporary
        // ProgramData. The tests therefore never touch the machine's real settings.
        UseSystemProxyStandInFile(JoinPath(JoinPath(dir_.path(), "nr-svc"), "system_proxy.json"));
#endif
    }
    // Runs even after a failed test, so the proxy is disabled again whatever happened.
    void TearDown() override { (void)SetSystemProxy(false, "", ""); }

    void setProxy(const std::string& server) {
        auto st = SetSystemProxy(true, server, "");
        ASSERT_TRUE(st) << st.error().message();
    }
    SystemProxyState proxy() {
        auto s = GetSystemProxy();
        EXPECT_TRUE(s) << s.error().message();
        return s ? *s : SystemProxyState{};
    }
    // Returns -1 when the process cannot be started or yields no exit code. This keeps such a case
    // apart from the expected 0.
    int runClient(std::vector<std::string> args) {
        auto p = TestProcess::start(clientExe(), std::move(args));
        if (!p) return -1;
        auto code = p->wait();
        return code ? *code : -1;
    }

    ovrin::testing::TempDir dir_;
};

TEST_F(EntryModesTest, ProxyWatchClearsOnlyOurProxyWhenTheClientDies) {
    // 7890 is treated as the client's own proxy, so the watcher disables it once the watched
    // process dies. 10809 must stay enabled. In both cases the server string is left unchanged.
    for (std::string server : {"127.0.0.1:7890", "127.0.0.1:10809"}) {
        auto client = TestProcess::start(testing::testChildPath(), {"block"});
        ASSERT_TRUE(client);
        setProxy(server);
        // The watcher gets the pid of the helper process, which stands for the client here.
        // Killing the helper is what the watcher must notice.
        auto watcher = TestProcess::start(clientExe(), {"--proxy-watch", std::to_string(client->pid())});
        ASSERT_TRUE(watcher);
        client->kill();
        auto code = watcher->wait();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(proxy().enabled, server != "127.0.0.1:7890") << server;
        EXPECT_EQ(proxy().server, server);
    }
    // The watcher logs nothing.
    EXPECT_FALSE(IsRegularFile(JoinPath(JoinPath(JoinPath(dir_.path(), "Ovrin"), "logs"), "app.log")));
}

TEST_F(EntryModesTest, ProxyWatchWithAnUnreadableIdEndsAtOnce) {
    setProxy("127.0.0.1:7890");
    // A non-numeric id makes the watcher exit with 0 at once, and the enabled proxy is left alone.
    EXPECT_EQ(runClient({"--proxy-watch", "x"}), 0);
    EXPECT_TRUE(proxy().enabled);
}

TEST_F(EntryModesTest, CleanupLeavesTheSystemProxyDisabled) {
    // The cleanup creates nothing on disk; the log of an installed client is there.
    std::string logs = JoinPath(JoinPath(dir_.path(), "Ovrin"), "logs");
    ASSERT_TRUE(MakeDirs(logs));
    std::string log = JoinPath(logs, "app.log");
    for (std::string server : {"127.0.0.1:7890", "10.2.3.4:3128"}) {
        setProxy(server);
        EXPECT_EQ(runClient({"--cleanup"}), 0);
        EXPECT_FALSE(proxy().enabled) << server;
        EXPECT_EQ(proxy().server, server);
    }
    auto text = ReadFileText(log);
    ASSERT_TRUE(text) << log;
    EXPECT_NE(text->find("cleanup: clearing stale system proxy \"127.0.0.1:7890\"\n"), std::string::npos) << *text;
    EXPECT_EQ(text->find("10.2.3.4"), std::string::npos) << *text;
}

}  // namespace
}  // namespace ovrin::session
