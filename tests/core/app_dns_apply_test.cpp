// The live DNS apply and the pass over the other nodes, through a real App
// over the stand-in core on the product's fixed ports 7890 and 9090 (these
// tests run serially). Node addresses come from a table the test changes,
// the apply's 300 ms from a manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fileio.h"
#include "base/scope_exit.h"
#include "core/app.h"
#include "core/app_log.h"
#include "dns/node_dns_disk_cache.h"
#include "dns/refresh_queue.h"
#include "dns/loopback_dns_server.h"
#include "net/endpoints.h"
#include "platform/platform.h"
#include "session/port_reclaim.h"
#include "closed_endpoints.h"
#include "session_fakes.h"
#include "session_test_support.h"
#include "temp_dir.h"

namespace ovrin::core {
namespace {

using namespace std::chrono_literals;
using testing::buildDir;
using testing::portOpen;
using testing::ScopedEnv;
using testing::waitFor;
using nlohmann::json;

class AppDNSApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        net::SetDevEndpoints(testing::ClosedLoopbackEndpoints());
        ASSERT_FALSE(session::SystemPortTools().portListening("127.0.0.1", 7890)) << "something else holds 7890";
        paths = Paths::ForFolders(buildDir(), dir / "pd");
        runner = std::make_shared<testing::ProbeRunner>(
            session::CoreRunnerPaths{paths->AppDir, paths->DataDir, paths->RuntimeDir});
        resolver->setCached("a.test", "127.0.0.1");
        resolver->setNetwork("a.test", "127.0.0.1");
        resolver->setCached("b.test", "127.0.0.1");
        resolver->setNetwork("b.test", "127.0.0.1");
        dns::SetNodeDNSPersistClock(clock);
    }
    void makeApp() {
        SessionDeps deps{.runner = runner, .proxyStore = &store, .clock = &clock, .startWatchdog = [] {}};
        auto made = App::NewAppWithPaths(paths, deps);
        ASSERT_TRUE(made) << made.error().message();
        app = std::move(*made);
        app->SetNodeResolverForTest(resolver);
        app->SetOnScheduledDNSApplyForTest([this](DNSRescueOutcome o) {
            std::lock_guard lock(outcomeMu);
            outcomes.push_back(o);
            outcomeCV.notify_all();
        });
        ASSERT_TRUE(app->setSubscription(profile("a.test", "b.test")));
    }
    void TearDown() override {
        resolver->release();
        if (app) app->Shutdown(20s);
        app.reset();
        (void)paths->WaitWarm(60s);
        // A later App's start-up warm-up refreshes the stored hosts on the
        // process-wide queue (against a closed loopback port); let those end
        // before the next test or the process does.
        EXPECT_TRUE(waitFor([] { return dns::BackgroundRefreshesPending() == 0; }, 30s));
        dns::SetNodeDNSCachePath("");
        dns::SetNodeDNSPersistClock(Clock::System());
        setAppLogPath("");
    }

    static std::string profile(const std::string& hostA, const std::string& hostB) {
        json nodes = json::array({
            {{"type", "http"}, {"tag", "node-a"}, {"server", hostA}, {"server_port", 1}},
            {{"type", "http"}, {"tag", "node-b"}, {"server", hostB}, {"server_port", 2}},
        });
        return json{{"outbounds", nodes}}.dump();
    }
    std::string appLog() const {
        auto t = ReadFileText(paths->AppLogPath);
        return t ? *t : "";
    }
    size_t logCount(std::string_view line) const {
        std::string log = appLog();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    // The server of a node in the running configuration.
    std::string serverInWorkJSON(const std::string& tag) const {
        auto text = ReadFileText(paths->ActiveConfig);
        if (!text) return "";
        json work = json::parse(*text, nullptr, false);
        if (!work.is_object()) return "";
        for (const auto& o : work["outbounds"])
            if (o.value("tag", "") == tag) return o.value("server", "");
        return "";
    }
    // Requests an apply and lets its 300 ms pass.
    void applyNow() {
        app->scheduleDNSRuntimeApply();
        clock.advance(300ms);
    }
    // Waits for the `n`-th outcome of a scheduled apply and returns it.
    std::optional<DNSRescueOutcome> outcome(size_t n) {
        std::unique_lock lock(outcomeMu);
        if (!outcomeCV.wait_for(lock, 30s, [&] { return outcomes.size() >= n; })) return std::nullopt;
        return outcomes[n - 1];
    }
    size_t outcomesSeen() {
        std::lock_guard lock(outcomeMu);
        return outcomes.size();
    }

    ovrin::testing::TempDir dir;
    std::shared_ptr<Paths> paths;
    ManualClock clock;
    std::shared_ptr<testing::ProbeRunner> runner;
    testing::MemoryProxyStore store;
    std::shared_ptr<testing::TableResolver> resolver = std::make_shared<testing::TableResolver>();
    std::mutex outcomeMu;
    std::condition_variable outcomeCV;
    std::vector<DNSRescueOutcome> outcomes;
    std::unique_ptr<App> app;  // after everything it uses
};

TEST_F(AppDNSApplyTest, OnlyTheSelectedNodesAddressRestartsTheCore) {
    makeApp();
    ASSERT_TRUE(app->Connect()) << appLog();
    long pid = runner->pid();

    // Another node moved: recorded, the core keeps running.
    resolver->setCached("b.test", "127.0.0.3");
    applyNow();
    EXPECT_EQ(outcome(1), DNSRescueOutcome::Skipped);
    EXPECT_EQ(runner->pid(), pid);
    EXPECT_EQ(runner->starts, 1);
    EXPECT_EQ(logCount("scheduled node DNS cached; selected cover unchanged; skip live core restart"), 1u) << appLog();
    EXPECT_EQ(logCount("dns runtime apply outcome="), 0u);
    // Recorded: the same addresses again are nothing to do.
    applyNow();
    EXPECT_EQ(outcome(2), DNSRescueOutcome::Skipped);
    EXPECT_EQ(logCount("scheduled node DNS cached; selected cover unchanged"), 1u);
    EXPECT_EQ(runner->starts, 1);

    // The selected node moved: the core restarts on the new address.
    resolver->setCached("a.test", "127.0.0.2");
    applyNow();
    EXPECT_EQ(outcome(3), DNSRescueOutcome::Reloaded);
    EXPECT_EQ(runner->starts, 2);
    EXPECT_NE(runner->pid(), pid);
    EXPECT_EQ(serverInWorkJSON("node-a"), "127.0.0.2");
    EXPECT_EQ(serverInWorkJSON("node-b"), "127.0.0.3");
    EXPECT_EQ(logCount("scheduled node DNS refreshed; core reloaded"), 1u);
    EXPECT_EQ(logCount("dns runtime apply outcome=reloaded"), 1u);
    EXPECT_TRUE(app->Running());
}

TEST_F(AppDNSApplyTest, NothingIsLookedUpWhileNotConnected) {
    makeApp();
    applyNow();
    EXPECT_EQ(outcome(1), DNSRescueOutcome::NotConnected);
    // No pass over the other nodes either.
    ASSERT_TRUE(app->SelectNode("node-b"));
    applyNow();
    EXPECT_EQ(outcome(2), DNSRescueOutcome::NotConnected);
    EXPECT_EQ(resolver->calls, 0);
    EXPECT_EQ(runner->starts, 0);
}

TEST_F(AppDNSApplyTest, FiveRequestsWithin100msMakeOneApply300msAfterTheLast) {
    makeApp();
    ASSERT_TRUE(app->Connect()) << appLog();
    resolver->setCached("a.test", "127.0.0.2");
    for (int i = 0; i < 5; ++i) {
        if (i) clock.advance(20ms);
        app->scheduleDNSRuntimeApply();
    }
    const size_t others = clock.pending() - 1;  // the rule-set refresh after the connect
    EXPECT_EQ(others, 1u);
    clock.advance(299ms);
    EXPECT_EQ(clock.pending(), others + 1);  // one timer, re-armed by each request, not yet due
    EXPECT_EQ(outcomesSeen(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(clock.pending(), others);
    EXPECT_EQ(outcome(1), DNSRescueOutcome::Reloaded);
    EXPECT_EQ(runner->starts, 2);
    std::this_thread::sleep_for(200ms);  // room for a second apply to show
    EXPECT_EQ(outcomesSeen(), 1u);
}

TEST_F(AppDNSApplyTest, ADisconnectOrANewSubscriptionDuringTheResolutionSkipsTheApply) {
    struct Case {
        const char* name;
        std::function<void(App&)> during;
        const char* logged;  // what the skipped apply wrote, or nullptr
    };
    const std::vector<Case> cases = {
        {"disconnect", [](App& a) { ASSERT_TRUE(a.Disconnect()); }, "scheduled node DNS refresh cancelled"},
        {"new subscription", [](App& a) { ASSERT_TRUE(a.setSubscription(profile("a.test", "c.test"))); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeApp();
        ASSERT_TRUE(app->Connect()) << appLog();
        resolver->setCached("a.test", "127.0.0.2");
        resolver->hold();
        ScopeExit release{[&] { resolver->release(); }};
        applyNow();
        ASSERT_TRUE(resolver->waitEntered());
        c.during(*app);
        resolver->release();
        EXPECT_EQ(outcome(1), DNSRescueOutcome::Skipped);
        EXPECT_EQ(runner->starts, 1);  // nothing restarted
        if (c.logged) {
            EXPECT_EQ(logCount(c.logged), 1u) << appLog();
        }
        EXPECT_EQ(logCount("core reloaded"), 0u);
        app->Shutdown(20s);
        app.reset();
        runner->starts = 0;
        resolver->setCached("a.test", "127.0.0.1");
        std::filesystem::remove(PathFromUtf8(paths->AppLogPath));
        std::lock_guard lock(outcomeMu);
        outcomes.clear();
    }
}

TEST_F(AppDNSApplyTest, AFailedReloadIsTriedAgainByTheNextApply) {
    makeApp();
    ASSERT_TRUE(app->Connect()) << appLog();
    long pid = runner->pid();
    resolver->setCached("a.test", "127.0.0.2");
    // The rebuild finds no cached address for the selected node once: the
    // reconfiguration fails before the core is touched.
    resolver->missCached("a.test", 1);
    applyNow();
    EXPECT_EQ(outcome(1), DNSRescueOutcome::Failed);
    EXPECT_EQ(logCount("scheduled node DNS reconfigure failed: build config: "), 1u) << appLog();
    EXPECT_EQ(logCount("dns runtime apply outcome=failed"), 1u);
    EXPECT_EQ(runner->pid(), pid);
    EXPECT_EQ(serverInWorkJSON("node-a"), "127.0.0.1");
    EXPECT_TRUE(app->Running());

    applyNow();
    EXPECT_EQ(outcome(2), DNSRescueOutcome::Reloaded);
    EXPECT_EQ(serverInWorkJSON("node-a"), "127.0.0.2");
    EXPECT_EQ(runner->starts, 2);
}

TEST_F(AppDNSApplyTest, TheDiskSaveFiresOnTimeWhileAnApplyWaits) {
    makeApp();
    ASSERT_TRUE(app->Connect()) << appLog();
    resolver->hold();
    ScopeExit release{[&] { resolver->release(); }};
    // The apply holds nodeDNSApplyMu in its resolution; a second one waits
    // for the lock.
    auto timers = std::async(std::launch::async, [&] {
        applyNow();
        ASSERT_TRUE(resolver->waitEntered());
        applyNow();
        auto serial = dns::AsSerialResolver(dns::PackageHostResolver());
        serial->storeCache("saved.test", "198.51.100.9", "A", true);
        clock.advance(dns::kNodeDNSPersistDelay);
    });
    if (timers.wait_for(20s) != std::future_status::ready) {
        resolver->release();
        FAIL() << "a timer callback waited for the apply";
    }
    timers.get();
    auto saved = ReadFileText(paths->NodeDNSCachePath());
    ASSERT_TRUE(saved) << "the save did not fire";
    EXPECT_NE(saved->find("saved.test"), std::string::npos);
    resolver->release();
    EXPECT_EQ(outcome(1), DNSRescueOutcome::Skipped);
    EXPECT_EQ(outcome(2), DNSRescueOutcome::Skipped);
}

TEST_F(AppDNSApplyTest, ThePassOverTheOtherNodesRecordsTheirAddresses) {
    // node-b was never cached: the connect leaves its host name in place.
    resolver->setCached("b.test", "");
    resolver->setNetwork("b.test", "127.0.0.3");
    makeApp();
    ASSERT_TRUE(app->Connect()) << appLog();
    EXPECT_EQ(serverInWorkJSON("node-b"), "b.test");
    ASSERT_TRUE(app->SelectNode("node-a"));  // same node: a restart and then the pass
    ASSERT_TRUE(waitFor([&] { return logCount("background node DNS cached; skip live core restart") == 1; }))
        << appLog();
    EXPECT_EQ(runner->starts, 2);
    // What the pass recorded is what the core is taken to run: nothing to apply.
    applyNow();
    EXPECT_EQ(outcome(1), DNSRescueOutcome::Skipped);
    EXPECT_EQ(logCount("scheduled node DNS cached"), 0u);

    // The selected node moves while the pass resolves: the pass asks for an
    // apply, which restarts the core.
    resolver->hold();
    ASSERT_TRUE(app->SelectNode("node-a"));
    ASSERT_TRUE(resolver->waitEntered());
    resolver->setCached("a.test", "127.0.0.2");
    resolver->release();
    // The pass arms the apply timer once its lookups end; advance until it fires.
    ASSERT_TRUE(waitFor([&] {
        clock.advance(100ms);
        return outcomesSeen() >= 2;
    }));
    EXPECT_EQ(outcome(2), DNSRescueOutcome::Reloaded);
    EXPECT_EQ(serverInWorkJSON("node-a"), "127.0.0.2");

    // A new subscription cancels a pass in flight: its lookups see their
    // context end and nothing is recorded.
    resolver->hold();
    ASSERT_TRUE(app->SelectNode("node-a"));
    ASSERT_TRUE(resolver->waitEntered());
    ASSERT_TRUE(app->setSubscription(profile("a.test", "c.test")));
    EXPECT_TRUE(waitFor([&] { return resolver->cancelledSeen > 0; }));
    resolver->release();
    EXPECT_EQ(logCount("background node DNS cached"), 1u);
}

TEST_F(AppDNSApplyTest, TheAppEndsCleanlyWithEachWorkerPending) {
    testing::LoopbackDNSServer silentDNS{[](const dns::Question&) { return testing::DNSAnswer{.drop = true}; }};
    struct Case {
        const char* name;
        std::function<void()> pending;
    };
    const std::vector<Case> cases = {
        {"apply timer armed", [this] { app->scheduleDNSRuntimeApply(); }},
        {"apply resolving",
         [this] {
             resolver->hold();
             applyNow();
             ASSERT_TRUE(resolver->waitEntered());
         }},
        {"apply waiting for the lock",
         [this] {
             resolver->hold();
             applyNow();
             ASSERT_TRUE(resolver->waitEntered());
             applyNow();
         }},
        {"pass resolving",
         [this] {
             resolver->hold();
             ASSERT_TRUE(app->SelectNode("node-b"));
             ASSERT_TRUE(resolver->waitEntered());
         }},
        {"host refreshes asking public resolvers that never answer",
         [this, &silentDNS] {
             net::PublicEndpoints ep = testing::ClosedLoopbackEndpoints();
             ep.aliResolverIP = ep.tencentResolverIP = "127.0.0.1";
             ep.aliResolverPort = ep.tencentResolverPort = silentDNS.port();
             net::SetDevEndpoints(ep);
             dns::WarmSubscriptionNodeDNSIfNeeded(profile("silent-a.test", "silent-b.test"));
             ASSERT_TRUE(waitFor([&] { return silentDNS.queries() >= 2; }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeApp();
        ASSERT_TRUE(app->Connect()) << appLog();
        c.pending();
        // The resolver stays held: only the App's own cancel ends the lookups.
        auto ended = std::async(std::launch::async, [&] { app.reset(); });
        ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(clock.pending(), 0u);
        EXPECT_FALSE(runner->IsRunning());
        EXPECT_EQ(dns::BackgroundRefreshesPending(), 0u);
        clock.advance(1s);  // nothing left to fire
        resolver->release();
        std::filesystem::remove(PathFromUtf8(paths->AppLogPath));
    }
}

}  // namespace
}  // namespace ovrin::core
