// The watcher and the uninstall cleanup, each in its own process, against
// the real system proxy store (the registry under Windows).
#include <gtest/gtest.h>

#include "session/proxy_watchdog.h"
#include "session/system_proxy.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

using testing::TestProcess;

// Every test writes the proxy setting for real, so the fixture points every process at one store
// and switches the proxy off afterwards.
class ProxyWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // Outside Windows the proxy lives in a JSON file in the temporary directory; this process
        // and each helper child must use the same file.
        store_ = dir_.file("system_proxy.json");
        UseSystemProxyStandInFile(store_);
#endif
    }
    // Switching the proxy off after each test keeps one test's setting from leaking into the next
    // or onto the machine; the result is ignored because teardown cannot fail the test usefully.
    void TearDown() override { (void)SetSystemProxy(false, "", ""); }

    // Arguments that point a helper at our store.
    std::vector<std::string> withStore(std::vector<std::string> args) const {
        // store_ is empty under Windows, where the child gets no store argument and uses the
        // registry like this process.
        if (!store_.empty()) args.push_back(store_);
        return args;
    }
    SystemProxyState proxy() {
        auto s = GetSystemProxy();
        EXPECT_TRUE(s) << s.error().message();
        // A failed read is recorded as a test failure but still yields a default state, so the
        // caller's expectations run instead of crashing on an empty result.
        return s ? *s : SystemProxyState{};
    }

    testing::TempDir dir_;
    std::string store_;
};

TEST_F(ProxyWatchdogTest, ClearsOurProxyWhenTheWatchedProcessIsKilled) {
    auto client = TestProcess::start(testing::testChildPath(), {"block"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(SetSystemProxy(true, kProxyServer, DefaultProxyBypass()));
    auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", std::to_string(client->pid())}));
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(proxy().enabled);  // the client is still alive

    // The watcher blocks until the client ends, then clears the proxy and exits with 0.
    client->kill();
    auto code = watcher->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(proxy().enabled);
    // Clearing only switches the proxy off: the server string written earlier is still read back.
    EXPECT_EQ(proxy().server, "127.0.0.1:7890");
}

// The proxy points at a server other than kProxyServer, so the watcher must leave it enabled when
// the client dies.
TEST_F(ProxyWatchdogTest, LeavesAnotherProgramsProxyAlone) {
    auto client = TestProcess::start(testing::testChildPath(), {"block"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(SetSystemProxy(true, "127.0.0.1:10809", ""));
    auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", std::to_string(client->pid())}));
    ASSERT_TRUE(watcher);
    client->kill();
    ASSERT_TRUE(watcher->wait());
    EXPECT_TRUE(proxy().enabled);
    EXPECT_EQ(proxy().server, "127.0.0.1:10809");
}

TEST_F(ProxyWatchdogTest, ProcessAlreadyGoneClearsAtOnceAndBadIdsTouchNothing) {
    auto client = TestProcess::start(testing::testChildPath(), {"exit"});
    ASSERT_TRUE(client);
    // The pid is kept before the handle is reset, so it names a process that has already exited
    // and been waited for.
    long gone = client->pid();
    ASSERT_TRUE(client->wait());
    client.reset();

    ASSERT_TRUE(SetSystemProxy(true, kProxyServer, ""));
    // Ids 0 and -5 make the watcher exit without changing the store, so the proxy is still enabled
    // after each.
    for (const char* bad : {"0", "-5"}) {
        auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", bad}));
        ASSERT_TRUE(watcher);
        ASSERT_TRUE(watcher->wait());
        EXPECT_TRUE(proxy().enabled) << bad;
    }
    auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", std::to_string(gone)}));
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->wait());
    // A pid with no live process counts as already exited, so the proxy is cleared without
    // waiting.
    EXPECT_FALSE(proxy().enabled);
}

// Unlike the watcher, cleanup switches the proxy off whatever server it names, and keeps that
// server string.
TEST_F(ProxyWatchdogTest, CleanupDisablesOursAndForeignProxies) {
    for (const char* server : {"127.0.0.1:7890", "10.2.3.4:3128"}) {
        ASSERT_TRUE(SetSystemProxy(true, server, ""));
        auto cleanup = TestProcess::start(testing::testChildPath(), withStore({"cleanup"}));
        ASSERT_TRUE(cleanup);
        auto code = cleanup->wait();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
        EXPECT_FALSE(proxy().enabled) << server;
        EXPECT_EQ(proxy().server, server);
    }
}

TEST_F(ProxyWatchdogTest, WaitForProcessExit) {
    auto client = TestProcess::start(testing::testChildPath(), {"block"});
    ASSERT_TRUE(client);
    long pid = client->pid();
    // done is written on the waiter thread and polled here, hence atomic.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_TRUE(waitForProcessExit(pid));
        done = true;
    });
    client->kill();
    // waitFor polls until done is set or it times out; the join follows so the thread never
    // outlives the locals it captures by reference.
    EXPECT_TRUE(testing::waitFor([&] { return done.load(); }));
    waiter.join();
}

}  // namespace
}  // namespace ovrin::session
