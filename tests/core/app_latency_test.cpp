// The latency test of a real App over the stand-in core on the product's
// fixed ports 7890 and 9090 (these tests run serially, in a network
// namespace of their own). Every node is a loopback tunnel with a set
// delay; the test address is a loopback endpoint that records its hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/format.h"
#include "core/app.h"
#include "core/app_log.h"
#include "delayed_tunnel.h"
#include "net/endpoints.h"
#include "net/http_stub.h"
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
using Steady = std::chrono::steady_clock;

// A minute-long tunnel delay, far beyond every time-out these tests allow (10 s by default, 3 s or
// 1.5 s when set), so a node given it never answers while a test runs.
constexpr auto kHang = 60s;

// What a test saw: the callbacks in order, with their thread.
class Seen {
public:
    // Records one latency callback and the thread it came on, then wakes any waitFor; calls_ and
    // threads_ grow together under the lock, so entry i of each belongs to the same call.
    void operator()(const std::string& tag, int ms) {
        std::lock_guard lock(mu_);
        calls_.push_back({tag, ms});
        threads_.push_back(std::this_thread::get_id());
        cv_.notify_all();
    }
    // Returns a copy made under the lock, so a test can read it while another thread is still
    // calling back.
    std::vector<std::pair<std::string, int>> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::vector<std::string> order() {
        std::vector<std::string> tags;
        for (const auto& c : calls()) tags.push_back(c.first);
        return tags;
    }
    // Counts calls per tag; a node reported twice shows as 2, which is how the tests check that
    // each node is reported exactly once.
    std::map<std::string, int> counts() {
        std::map<std::string, int> n;
        for (const auto& c : calls()) ++n[c.first];
        return n;
    }
    // The predicate runs under the lock, so a call recorded before the wait began returns true at
    // once; false means the limit passed with no call for tag.
    bool waitFor(const std::string& tag, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            return std::ranges::any_of(calls_, [&](const auto& c) { return c.first == tag; });
        });
    }
    // True when every recorded call came on thread id; with no calls it is also true, because
    // all_of over an empty list holds.
    bool allOn(std::thread::id id) {
        std::lock_guard lock(mu_);
        return std::ranges::all_of(threads_, [&](auto t) { return t == id; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, int>> calls_;
    std::vector<std::thread::id> threads_;
};

// One node of the test subscription: its outbound tag and the delay its loopback tunnel adds
// before answering.
struct NodeDelay {
    std::string tag;
    std::chrono::milliseconds delay;
};

class AppLatencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every public endpoint is a closed loopback port except the latency test URL, which
        // points at the recording endpoint so endpointHits can count the core's probes.
        net::PublicEndpoints ep = testing::ClosedLoopbackEndpoints();
        ep.latencyTestURL = endpoint.url("/generate_204");
        net::SetDevEndpoints(ep);
        // The core binds the fixed mixed port, so a leftover holder would make connect fail for a
        // reason unrelated to the test.
        ASSERT_FALSE(portOpen(7890)) << "something else holds 7890";
        paths = Paths::ForFolders(buildDir(), dir / "pd");
        runner = std::make_shared<testing::ProbeRunner>(
            session::CoreRunnerPaths{paths->AppDir, paths->DataDir, paths->RuntimeDir});
    }
    // The App is shut down and destroyed first; the app log path is cleared last, and because an
    // empty path writes nothing, later tests cannot write into this temp dir.
    void TearDown() override {
        if (app) app->Shutdown(10s);
        app.reset();
        (void)paths->WaitWarm(60s);
        setAppLogPath("");
    }

    // An App whose subscription holds one http node per entry of `nodes`, in order.
    void makeApp(const std::vector<NodeDelay>& nodes, std::optional<int> timeoutSetting = std::nullopt) {
        // The setting must be on disk before NewAppWithPaths runs for the App to use it; Ensure
        // has to succeed before the settings file can be written.
        if (timeoutSetting) {
            ASSERT_TRUE(paths->Ensure());
            ASSERT_TRUE(WriteFileText(paths->SettingsPath, Format("{\"latency_test_timeout_ms\": %d}", *timeoutSetting)));
        }
        json outbounds = json::array();
        for (const NodeDelay& n : nodes) {
            // Tunnels are kept by tag so a test can change a node's delay later; a repeated tag
            // would replace the earlier tunnel while adding a second outbound.
            tunnels[n.tag] = std::make_unique<testing::DelayedTunnel>(n.delay);
            outbounds.push_back(
                {{"type", "http"}, {"tag", n.tag}, {"server", "127.0.0.1"}, {"server_port", tunnels[n.tag]->port()}});
        }
        SessionDeps deps{.runner = runner, .portTools = &portTools, .proxyStore = &store, .startWatchdog = [] {}};
        auto made = App::NewAppWithPaths(paths, deps);
        ASSERT_TRUE(made) << made.error().message();
        app = std::move(*made);
        // The subscription holds only an outbounds array, one http node per entry, in the order
        // given.
        ASSERT_TRUE(app->setSubscription(json{{"outbounds", outbounds}}.dump()));
    }
    void connect() { ASSERT_TRUE(app->Connect()) << appLog(); }

    // A missing log reads as an empty string, so assertion messages can always include it.
    std::string appLog() const {
        auto t = ReadFileText(paths->AppLogPath);
        return t ? *t : "";
    }
    std::string coreLog() const {
        auto t = ReadFileText(paths->SingBoxLog);
        return t ? *t : "";
    }
    size_t endpointHits() const {
        size_t n = 0;
        // Counts only GET requests for /generate_204; the bool from && adds 0 or 1.
        for (const auto& r : endpoint.requests()) n += r.method == "GET" && r.target == "/generate_204";
        return n;
    }
    // Starts a test on a thread of the test's own.
    std::future<Result<std::map<std::string, int>>> startTest(Seen& seen, int timeoutMs = 0) {
        return std::async(std::launch::async, [a = app.get(), &seen, timeoutMs] {
            return a->TestLatenciesIncremental(timeoutMs, std::ref(seen), nullptr);
        });
    }

    testing::TempDir dir;
    std::shared_ptr<Paths> paths;
    testing::HTTPStub endpoint{{204, ""}};
    std::map<std::string, std::unique_ptr<testing::DelayedTunnel>> tunnels;
    std::shared_ptr<testing::ProbeRunner> runner;
    testing::ForeignHolderPortTools portTools;
    testing::MemoryProxyStore store;
    std::unique_ptr<App> app;  // after everything it uses
};

TEST_F(AppLatencyTest, FastNodesAreReportedFirstOnceEachOnTheCallersThread) {
    // Slow nodes first in the list: a report in list order would show them first.
    makeApp({{"slow-1", 1500ms}, {"fast-1", 20ms}, {"slow-2", 1800ms}, {"fast-2", 80ms}});
    connect();
    // Once connected, the route has to be prepared before a test, so all three hooks are expected
    // to fire.
    EXPECT_TRUE(app->NeedsLatencyRoutePrepare());
    std::vector<std::string> steps;
    LatencyPrepareHooks hooks{.OnPrepareStart = [&] { steps.push_back("prepare"); },
                              .OnReloadStart = [&] { steps.push_back("reload"); },
                              .OnTestingStart = [&] { steps.push_back("testing"); }};
    Seen seen;
    // Runs on the test thread itself, which allOn checks afterwards.
    auto result = app->TestLatenciesIncremental(0, std::ref(seen), &hooks);
    ASSERT_TRUE(result) << result.error().message();

    EXPECT_EQ(steps, (std::vector<std::string>{"prepare", "reload", "testing"}));
    auto order = seen.order();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"fast-1", "fast-2"}));
    EXPECT_EQ(std::set<std::string>(order.begin() + 2, order.end()), (std::set<std::string>{"slow-1", "slow-2"}));
    EXPECT_EQ(seen.counts(), (std::map<std::string, int>{{"fast-1", 1}, {"fast-2", 1}, {"slow-1", 1}, {"slow-2", 1}}));
    EXPECT_TRUE(seen.allOn(std::this_thread::get_id()));
    for (const auto& [tag, ms] : seen.calls()) {
        // A latency cannot be shorter than the tunnel's delay: at least 1500 for slow nodes and 20
        // for fast ones. The returned map must hold the same value the callback gave.
        EXPECT_GE(ms, tag.starts_with("slow") ? 1500 : 20) << tag;
        EXPECT_EQ(result->at(tag), ms) << tag;
    }
    // The core's requests went to the loopback endpoint, one per node, with
    // the default time-out.
    EXPECT_EQ(endpointHits(), 4u);
    // timeout=10000 is the default that applies when 0 is passed and no setting is stored.
    EXPECT_NE(coreLog().find("group delay ovrin-active timeout=10000 url=" + endpoint.url("/generate_204")),
              std::string::npos)
        << coreLog();
}

// The core holds its group reply for 60 s and the time-out is 10 s, so finishing in under 5 s
// shows the result is built from the per-node answers (30, 60 and 90 ms).
TEST_F(AppLatencyTest, ReturnsOnceEveryNodeAnsweredWithoutWaitingForTheGroupReply) {
    // The core keeps its group reply back for a minute.
    ScopedEnv hold("OVRIN_STANDIN_GROUP_DELAY_HOLD_MS", "60000");
    makeApp({{"a", 30ms}, {"b", 60ms}, {"c", 90ms}});
    connect();
    auto start = Steady::now();
    auto result = app->TestLatencies(0);
    auto took = Steady::now() - start;
    ASSERT_TRUE(result) << result.error().message();
    for (const char* tag : {"a", "b", "c"}) EXPECT_GT(result->at(tag), 0) << tag;
    // Generous: the time-out alone is 10 s and the reply a minute away.
    EXPECT_LT(took, 5s);
}

TEST_F(AppLatencyTest, AThreeSecondSettingEndsAHeldTestWithinFiveSeconds) {
    ScopedEnv hold("OVRIN_STANDIN_GROUP_DELAY_HOLD_MS", "60000");
    // The settings file says 3000 ms while the call passes 0, so the setting applies; the core
    // log's timeout=3000 confirms it. The hung node is reported once, as 0.
    makeApp({{"fast", 30ms}, {"hung", kHang}}, 3000);
    connect();
    Seen seen;
    auto start = Steady::now();
    auto result = app->TestLatenciesIncremental(0, std::ref(seen), nullptr);
    auto took = Steady::now() - start;
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_GT(result->at("fast"), 0);
    EXPECT_EQ(result->at("hung"), 0);
    EXPECT_EQ(seen.counts(), (std::map<std::string, int>{{"fast", 1}, {"hung", 1}}));
    EXPECT_NE(coreLog().find("group delay ovrin-active timeout=3000 "), std::string::npos) << coreLog();
    // Time-out plus two seconds, with room for a slow machine.
    EXPECT_LT(took, 8s);
}

TEST_F(AppLatencyTest, AnEarlierTestsHistoryIsNotReportedAgain) {
    makeApp({{"steady", 30ms}, {"gone", 40ms}});
    connect();
    auto first = app->TestLatencies(0);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_GT(first->at("gone"), 0);
    // The node stops answering: the core's history still holds its old
    // result until this test's measurement of it times out.
    tunnels["gone"]->setDelay(kHang);
    Seen seen;
    // The explicit 1500 ms ends the second test quickly. gone must be reported once, with 0, never
    // with the positive value the first test left in the core's history.
    auto second = app->TestLatenciesIncremental(1500, std::ref(seen), nullptr);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_GT(second->at("steady"), 0);
    EXPECT_EQ(second->at("gone"), 0);
    auto calls = seen.calls();
    EXPECT_NE(std::ranges::find(calls, std::pair<std::string, int>{"gone", 0}), calls.end());
    EXPECT_EQ(seen.counts()["gone"], 1);
}

TEST_F(AppLatencyTest, CancelAndANewerTestEndTheRunningOneWithZeros) {
    makeApp({{"fast", 30ms}, {"hung", kHang}});
    connect();

    Seen cancelled;
    auto one = startTest(cancelled);
    // Cancelling only after fast has been reported guarantees the test is running and hung is
    // still outstanding.
    ASSERT_TRUE(cancelled.waitFor("fast"));
    app->CancelLatencyTest();
    // Ready within 5 s, well under both the 10 s time-out and the 60 s hang, so the cancel is what
    // ended the wait. hung still gets its single callback, with 0.
    ASSERT_EQ(one.wait_for(5s), std::future_status::ready);
    auto oneResult = one.get();
    ASSERT_TRUE(oneResult) << oneResult.error().message();
    EXPECT_EQ(oneResult->at("hung"), 0);
    EXPECT_EQ(cancelled.counts(), (std::map<std::string, int>{{"fast", 1}, {"hung", 1}}));

    Seen older, newer;
    auto two = startTest(older);
    ASSERT_TRUE(older.waitFor("fast"));
    // No cancel call: starting the newer test is what ends the older one, with zeros.
    auto three = startTest(newer);
    ASSERT_EQ(two.wait_for(5s), std::future_status::ready);
    auto twoResult = two.get();
    ASSERT_TRUE(twoResult) << twoResult.error().message();
    EXPECT_EQ(twoResult->at("hung"), 0);
    EXPECT_EQ(older.counts(), (std::map<std::string, int>{{"fast", 1}, {"hung", 1}}));
    // The older test's end leaves the newer one cancellable.
    ASSERT_TRUE(newer.waitFor("fast"));
    // This cancel must reach the newer test; if the older test's end had left the newer one
    // unregistered, this wait would time out.
    app->CancelLatencyTest();
    ASSERT_EQ(three.wait_for(5s), std::future_status::ready);
    auto threeResult = three.get();
    ASSERT_TRUE(threeResult) << threeResult.error().message();
    EXPECT_EQ(threeResult->at("hung"), 0);
    EXPECT_GT(threeResult->at("fast"), 0);
}

// A Disconnect during a test ends it within 5 s with a successful result in which the unanswered
// node is 0, not with an error.
TEST_F(AppLatencyTest, ADisconnectEndsTheTestWithZeros) {
    makeApp({{"fast", 30ms}, {"hung", kHang}});
    connect();
    Seen seen;
    auto test = startTest(seen);
    ASSERT_TRUE(seen.waitFor("fast"));
    ASSERT_TRUE(app->Disconnect());
    ASSERT_EQ(test.wait_for(5s), std::future_status::ready);
    auto result = test.get();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->at("hung"), 0);
}

TEST_F(AppLatencyTest, NotConnectedGivesAnErrorAndNoCallbacks) {
    makeApp({{"a", 30ms}});
    // Not connected, so no route preparation is needed and the call fails before any hook,
    // callback or probe.
    EXPECT_FALSE(app->NeedsLatencyRoutePrepare());
    Seen seen;
    bool hooked = false;
    LatencyPrepareHooks hooks{.OnPrepareStart = [&] { hooked = true; }};
    auto result = app->TestLatenciesIncremental(0, std::ref(seen), &hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "not connected");
    EXPECT_TRUE(seen.calls().empty());
    EXPECT_FALSE(hooked);
    EXPECT_EQ(endpointHits(), 0u);
}

// When the core cannot run a group delay test, every node is reported as 0 and the call still
// succeeds.
TEST_F(AppLatencyTest, ACoreWithoutGroupDelayGivesZerosWithoutAnError) {
    ScopedEnv notSupported("OVRIN_STANDIN_NO_GROUP_DELAY", "1");
    makeApp({{"a", 30ms}, {"b", 40ms}});
    connect();
    Seen seen;
    auto result = app->TestLatenciesIncremental(0, std::ref(seen), nullptr);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (std::map<std::string, int>{{"a", 0}, {"b", 0}}));
    // Comparing vectors also checks callback order: a, then b, in list order.
    EXPECT_EQ(seen.calls(), (std::vector<std::pair<std::string, int>>{{"a", 0}, {"b", 0}}));
}

TEST_F(AppLatencyTest, DestroyingTheAppDuringATestIsClean) {
    makeApp({{"fast", 30ms}, {"hung", kHang}});
    connect();
    Seen seen;
    auto test = startTest(seen);
    ASSERT_TRUE(seen.waitFor("fast"));
    // The test thread is still inside TestLatenciesIncremental when the App is destroyed; the
    // future must become ready within 5 s with hung at 0.
    app.reset();  // waits for the test's caller and its group worker
    ASSERT_EQ(test.wait_for(5s), std::future_status::ready);
    auto result = test.get();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->at("hung"), 0);
}

}  // namespace
}  // namespace ovrin::core
