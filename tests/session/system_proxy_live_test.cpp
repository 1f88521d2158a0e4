// The system proxy store of the platform (the registry under Windows, the
// stand-in file here), and the watcher and the uninstall cleanup, each in a
// process of its own, against it. The registry is shared, so these run
// serially.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "base/log_sink.h"
#include "session/proxy_watchdog.h"
#include "session/system_proxy.h"
#include "temp_dir.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

using testing::TestProcess;

class PlatformSystemProxy : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        store_ = (dir_ / "system_proxy.json");
        UseSystemProxyStandInFile(store_);
#endif
    }
    void TearDown() override { (void)SetSystemProxy(false, "", ""); }

    // Arguments that point a helper at our store.
    std::vector<std::string> withStore(std::vector<std::string> args) const {
        if (!store_.empty()) args.push_back(store_);
        return args;
    }
    SystemProxyState proxy() {
        auto s = GetSystemProxy();
        EXPECT_TRUE(s) << s.error().message();
        return s ? *s : SystemProxyState{};
    }

    ovrin::testing::TempDir dir_;
    std::string store_;
};

TEST_F(PlatformSystemProxy, RoundTripAndCleanup) {
    std::vector<std::string> logged;
    SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
    {
        auto set = SetSystemProxy(true, kProxyServer, DefaultProxyBypass());
        ASSERT_TRUE(set) << set.error().message();
    }
    auto state = GetSystemProxy();
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_TRUE(state->enabled);
    EXPECT_EQ(state->server, "127.0.0.1:7890");

    CleanupStaleSystemProxy();
    state = GetSystemProxy();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->enabled);
    EXPECT_EQ(state->server, "127.0.0.1:7890");

    // Another program's proxy survives the cleanup.
    {
        auto set = SetSystemProxy(true, "127.0.0.1:10809", "");
        ASSERT_TRUE(set) << set.error().message();
    }
    CleanupStaleSystemProxy();
    state = GetSystemProxy();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->enabled);
    EXPECT_EQ(state->server, "127.0.0.1:10809");

    // WinINet options that older builds refuse (Wine: 95 and 37) are
    // skipped and logged once each, however often the proxy is set.
    SetLogSink(nullptr);
    std::vector<std::string> skipped;
    for (const auto& l : logged)
        if (l.starts_with("InternetSetOption(")) skipped.push_back(l);
    std::set<std::string> distinct(skipped.begin(), skipped.end());
    EXPECT_EQ(distinct.size(), skipped.size());
    for (const auto& l : skipped) EXPECT_TRUE(l.starts_with("InternetSetOption(95) skipped: ") || l.starts_with("InternetSetOption(37) skipped: ")) << l;
    for (const auto& l : logged) std::printf("log: %s\n", l.c_str());
}

TEST_F(PlatformSystemProxy, WatchdogStartedByTheClientClearsOurProxyWhenItIsKilled) {
#ifndef _WIN32
    ::setenv("OVRIN_TEST_PROXY_STORE", store_.c_str(), 1);
#endif
    {
        auto set = SetSystemProxy(true, kProxyServer, DefaultProxyBypass());
        ASSERT_TRUE(set) << set.error().message();
    }
    auto client = TestProcess::start(testing::testChildPath(), {"start-watchdog"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(testing::waitFor([&] { return client->outputSoFar().find("started") != std::string::npos; }));
    EXPECT_TRUE(proxy().enabled);
    client->kill();
    ASSERT_TRUE(client->wait());
    EXPECT_TRUE(testing::waitFor([&] { return !proxy().enabled; }));
}

TEST_F(PlatformSystemProxy, ClearsOurProxyWhenTheWatchedProcessIsKilled) {
    auto client = TestProcess::start(testing::testChildPath(), {"block"});
    ASSERT_TRUE(client);
    {
        auto set = SetSystemProxy(true, kProxyServer, DefaultProxyBypass());
        ASSERT_TRUE(set) << set.error().message();
    }
    auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", std::to_string(client->pid())}));
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(proxy().enabled);  // the client is still alive

    client->kill();
    // Bounded, so that a watcher that never sees the exit fails the test instead of hanging it.
    ASSERT_TRUE(testing::waitFor([&] { return !proxy().enabled; }, std::chrono::seconds(30)));
    auto code = watcher->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(proxy().server, "127.0.0.1:7890");
}

TEST_F(PlatformSystemProxy, LeavesAnotherProgramsProxyAlone) {
    auto client = TestProcess::start(testing::testChildPath(), {"block"});
    ASSERT_TRUE(client);
    {
        auto set = SetSystemProxy(true, "127.0.0.1:10809", "");
        ASSERT_TRUE(set) << set.error().message();
    }
    auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", std::to_string(client->pid())}));
    ASSERT_TRUE(watcher);
    client->kill();
    ASSERT_TRUE(watcher->wait());
    EXPECT_TRUE(proxy().enabled);
    EXPECT_EQ(proxy().server, "127.0.0.1:10809");
}

TEST_F(PlatformSystemProxy, ProcessAlreadyGoneClearsAtOnceAndBadIdsTouchNothing) {
    auto client = TestProcess::start(testing::testChildPath(), {"exit"});
    ASSERT_TRUE(client);
    long gone = client->pid();
    ASSERT_TRUE(client->wait());
    client.reset();

    {
        auto set = SetSystemProxy(true, kProxyServer, "");
        ASSERT_TRUE(set) << set.error().message();
    }
    for (const char* bad : {"0", "-5"}) {
        auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", bad}));
        ASSERT_TRUE(watcher);
        ASSERT_TRUE(watcher->wait());
        EXPECT_TRUE(proxy().enabled) << bad;
    }
    auto watcher = TestProcess::start(testing::testChildPath(), withStore({"proxy-watch", std::to_string(gone)}));
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->wait());
    EXPECT_FALSE(proxy().enabled);
}

TEST_F(PlatformSystemProxy, CleanupDisablesOursAndForeignProxies) {
    for (const char* server : {"127.0.0.1:7890", "10.2.3.4:3128"}) {
        {
            auto set = SetSystemProxy(true, server, "");
            ASSERT_TRUE(set) << set.error().message();
        }
        auto cleanup = TestProcess::start(testing::testChildPath(), withStore({"cleanup"}));
        ASSERT_TRUE(cleanup);
        auto code = cleanup->wait();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
        EXPECT_FALSE(proxy().enabled) << server;
        EXPECT_EQ(proxy().server, server);
    }
}

TEST_F(PlatformSystemProxy, WaitForProcessExit) {
    auto client = TestProcess::start(testing::testChildPath(), {"block"});
    ASSERT_TRUE(client);
    long pid = client->pid();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_TRUE(waitForProcessExit(pid));
        done = true;
    });
    client->kill();
    EXPECT_TRUE(testing::waitFor([&] { return done.load(); }));
    waiter.join();
}

#ifdef _WIN32
TEST_F(PlatformSystemProxy, AnIdNowNamingAYoungerProcessCountsAsEnded) {
    // The watcher is started by the client it watches. An id that names a
    // process younger than the watcher was handed out again after the
    // client ended: waiting on it would leave our proxy set for good.
    auto younger = TestProcess::start(testing::testChildPath(), {"block"});
    ASSERT_TRUE(younger);
    auto waited = std::async(std::launch::async, [&] { return waitForProcessExit(younger->pid(), true); });
    bool atOnce = waited.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    younger->kill();  // ends a wait that did start
    EXPECT_TRUE(atOnce);
    EXPECT_TRUE(waited.get());
    ASSERT_TRUE(younger->wait());
}
#endif

}  // namespace
}  // namespace ovrin::session
