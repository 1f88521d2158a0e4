// The running session of a real App over the stand-in core as a child
// process on the product's fixed ports 7890 and 9090 (these tests run
// serially). The system proxy is an in-memory store; the nodes are HTTP
// proxies on loopback that record what reaches them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fileio.h"
#include "base/format.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/session_intent.h"
#include "net/endpoints.h"
#include "net/http_message.h"
#include "net/http_stub.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "session/clash_api.h"
#include "session/port_reclaim.h"
#include "session/system_proxy.h"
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
using testing::HTTPStub;

// Builds a real App on the fixed ports with a probing runner, port tools that can report a foreign
// holder, an in-memory proxy store and a watchdog hook that only counts its starts.
class AppSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every public endpoint is a closed loopback port, so nothing leaves the machine and
        // rule-set downloads fail.
        net::SetDevEndpoints(testing::ClosedLoopbackEndpoints());
        ASSERT_FALSE(portOpen(7890)) << "something else holds 7890";
        paths = Paths::ForFolders(buildDir(), dir / "pd");
        runner = std::make_shared<testing::ProbeRunner>(
            session::CoreRunnerPaths{paths->AppDir, paths->DataDir, paths->RuntimeDir});
    }
    // Passing a ManualClock lets the refresh and keep-alive tests decide when the App's timed work
    // runs.
    void makeApp(Clock* clock = nullptr) {
        SessionDeps deps{.runner = runner, .portTools = &portTools, .proxyStore = &store, .clock = clock,
                         .startWatchdog = [this] { ++watchdogStarts; }};
        auto made = App::NewAppWithPaths(paths, deps);
        ASSERT_TRUE(made) << made.error().message();
        app = std::move(*made);
        // Records each running change together with what Running() returned inside the callback,
        // so the tests can check that the getter agrees and can be called from the callback.
        app->SetOnRunningChanged([this](bool on) {
            // A getter from inside the callback must not deadlock.
            bool seen = app->Running();
            std::lock_guard lock(callbackMu);
            callbacks.push_back(on);
            runningSeenInCallback.push_back(seen);
        });
        ASSERT_TRUE(app->setSubscription(profile()));
    }
    void TearDown() override {
        if (app) app->Shutdown(10s);
        app.reset();
        (void)paths->WaitWarm(60s);
        setAppLogPath("");
    }

    // node-a comes first and is the node used when none is chosen; each node points at its own
    // recording upstream, so tests can tell which one carried the traffic.
    std::string profile() const {
        json nodes = json::array({
            {{"type", "http"}, {"tag", "node-a"}, {"server", "127.0.0.1"}, {"server_port", upstreamA.port()}},
            {{"type", "http"}, {"tag", "node-b"}, {"server", "127.0.0.1"}, {"server_port", upstreamB.port()}},
        });
        return json{{"outbounds", nodes}}.dump();
    }
    std::string appLog() const {
        auto t = ReadFileText(paths->AppLogPath);
        return t ? *t : "";
    }
    // After a session ends the file reads "{}\n", which several tests check.
    std::string workJSON() const {
        auto t = ReadFileText(paths->ActiveConfig);
        return t ? *t : "";
    }
    std::vector<bool> callbacksSeen() {
        std::lock_guard lock(callbackMu);
        return callbacks;
    }
    // Reads the control API secret from the working config and asks the running core which member
    // the ovrin-active selector uses; any request failure gives an empty string.
    std::string selectorNow() {
        json reply;
        auto secret = json::parse(workJSON())["experimental"]["clash_api"]["secret"].get<std::string>();
        session::ClashAPI api{.Secret = secret};
        auto st = api.doRequest(Context::Background(), "GET", "/proxies", nullptr, &reply);
        return st ? reply["proxies"]["ovrin-active"].value("now", "") : "";
    }
    // Sends one request through the mixed inbound; the http node's upstream
    // records the CONNECT the core sends it.
    void requestThroughProxy() {
        // 10 s for the whole exchange and 5 s for the dial. The absolute URL makes the mixed
        // inbound proxy the request; the reply, read up to 1 << 20 bytes, is ignored.
        auto [ctx, cancel] = Context::Background().withTimeout(10s);
        auto conn = net::DialTCP(ctx, "127.0.0.1", 7890, 5s);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->writeAll(ctx, Format("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target.url("/page"))));
        (void)net::readDirectHTTPMessage(*conn, ctx, 1 << 20);
    }
    bool reached(const HTTPStub& upstream) {
        std::string want = Format("127.0.0.1:%d", target.port());
        return waitFor([&] {
            for (const auto& r : upstream.requests())
                if (r.method == "CONNECT" && r.target == want) return true;
            return false;
        });
    }
    // Disconnect returns before its background work finishes, and this log line is written at the
    // end of that work.
    bool disconnectFinished() {
        return waitFor([&] { return appLog().find("disconnect: core stopped") != std::string::npos; });
    }

    ovrin::testing::TempDir dir;
    std::shared_ptr<Paths> paths;
    HTTPStub upstreamA{{200, ""}}, upstreamB{{200, ""}}, target{{204, ""}};
    std::shared_ptr<testing::ProbeRunner> runner;
    testing::ForeignHolderPortTools portTools;
    testing::MemoryProxyStore store;
    std::atomic<int> watchdogStarts{0};
    std::unique_ptr<App> app;  // after everything it uses
    std::mutex callbackMu;
    std::vector<bool> callbacks, runningSeenInCallback;
};

TEST_F(AppSessionTest, ConnectStartsTheCoreAndPointsTheSystemProxyAtIt) {
    makeApp();
    app->SetNode("node-b");
    // Without consent to reclaim ports; the returned notice is empty when no holder had to be
    // removed.
    auto notice = app->ConnectWithPortReclaim(false);
    ASSERT_TRUE(notice) << notice.error().message() << "\n" << appLog();
    EXPECT_EQ(*notice, "");
    EXPECT_TRUE(app->Running());
    EXPECT_TRUE(app->WantConnected());
    // The intent is persisted in the data dir; the keep-alive tests show that an intent from an
    // earlier run makes WantConnected true.
    EXPECT_TRUE(readSessionIntent(paths->DataDir));
    EXPECT_EQ(callbacksSeen(), std::vector<bool>{true});
    EXPECT_EQ(runningSeenInCallback, std::vector<bool>{true});
    EXPECT_EQ(watchdogStarts, 1);

    json work = json::parse(workJSON());
    std::string secret = work["experimental"]["clash_api"]["secret"];
    EXPECT_EQ(secret.size(), 32u);
    // Every http outbound in the working config keeps its literal loopback address.
    for (const auto& o : work["outbounds"])
        if (o.value("type", "") == "http") {
            EXPECT_EQ(o.value("server", ""), "127.0.0.1");
        }
    EXPECT_EQ(selectorNow(), "node-b");

    EXPECT_TRUE(store.enabled());
    EXPECT_EQ(store.string("ProxyServer"), "127.0.0.1:7890");
    EXPECT_EQ(store.string("ProxyOverride"), session::EffectiveProxyBypass("rule", ""));
    EXPECT_NE(appLog().find("connect ok node=node-b mode=rule dns="), std::string::npos) << appLog();

    requestThroughProxy();
    EXPECT_TRUE(reached(upstreamB));
    EXPECT_TRUE(upstreamA.requests().empty());

    // Connecting again while connected changes nothing.
    long pid = runner->pid();
    // A second Connect while connected keeps the same core process, and the start count stays at
    // 1.
    ASSERT_TRUE(app->Connect());
    EXPECT_EQ(runner->pid(), pid);
    EXPECT_EQ(runner->starts, 1);
}

TEST_F(AppSessionTest, DisconnectReturnsAtOnceAndFinishesInTheBackground) {
    makeApp();
    ASSERT_TRUE(app->Connect()) << appLog();
    // A slow proxy broadcast keeps the worker busy while the call returns.
    testing::Gate slow;
    slow.close();
    store.onAnnounce = [&](bool on) {
        if (!on) slow.pass();
    };
    ASSERT_TRUE(app->Disconnect());
    EXPECT_FALSE(app->Running());
    EXPECT_FALSE(app->WantConnected());
    EXPECT_FALSE(readSessionIntent(paths->DataDir));
    EXPECT_EQ(callbacksSeen(), (std::vector<bool>{true, false}));
    // The working config is already "{}\n" and the state already cleared, even though the blocked
    // worker has not stopped the core.
    EXPECT_EQ(workJSON(), "{}\n");
    ASSERT_TRUE(slow.waitEntered());
    EXPECT_TRUE(runner->IsRunning());  // the worker has not stopped it yet
    slow.open();
    ASSERT_TRUE(disconnectFinished()) << appLog();
    EXPECT_FALSE(store.enabled());
    // Both the mixed port 7890 and port 9090 close once the worker finishes.
    EXPECT_TRUE(waitFor([] { return !portOpen(7890) && !portOpen(9090); }));
}

TEST_F(AppSessionTest, DisconnectWithNothingRunningStillClearsALeftoverProxy) {
    makeApp();
    // A proxy left in the store with no session running must still be cleared, with no running
    // callback and no runner stop.
    store.setOurs();
    ASSERT_TRUE(app->Disconnect());
    ASSERT_TRUE(disconnectFinished());
    EXPECT_FALSE(store.enabled());
    EXPECT_TRUE(callbacksSeen().empty());
    EXPECT_EQ(runner->stops, 0);
}

TEST_F(AppSessionTest, ACoreThatExitsAtOnceEndsTheWaitNamingTheMixedPort) {
    // The core exits at once; the error names the mixed port it was waiting for, and the callbacks
    // show a single false with no true before it.
    ScopedEnv knob("OVRIN_STANDIN_EXIT_AFTER_MS", "0");
    makeApp();
    auto st = app->Connect();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("exited before the port was ready (127.0.0.1:7890)"), std::string::npos)
        << st.error().message();
    EXPECT_NE(appLog().find("connect mixed not ready: "), std::string::npos);
    EXPECT_FALSE(app->Running());
    EXPECT_FALSE(app->WantConnected());
    EXPECT_FALSE(store.enabled());
    EXPECT_EQ(workJSON(), "{}\n");
    EXPECT_EQ(callbacksSeen(), std::vector<bool>{false});
}

TEST_F(AppSessionTest, AControlAPIThatNeverAnswersStopsTheSession) {
    // The control API answers only after 60 s, so connect fails with an error that keeps its
    // cause, and the core and proxy are both shut off again.
    ScopedEnv knob("OVRIN_STANDIN_API_DELAY_MS", "60000");
    makeApp();
    auto st = app->Connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("The proxy core started, but the control API is not ready: ", 0), 0u)
        << st.error().message();
    ASSERT_NE(st.error().cause(), nullptr);
    EXPECT_NE(appLog().find("connect clash api not ready: "), std::string::npos);
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_FALSE(store.enabled());
    EXPECT_EQ(workJSON(), "{}\n");
}

TEST_F(AppSessionTest, ASecondConnectIsRefusedWhileOneRuns) {
    makeApp();
    testing::Gate held;
    held.close();
    // beforeStart holds the first Connect inside the runner's start; the second one must fail with
    // ErrConnectInProgress, and only one start ever happens.
    runner->beforeStart = [&] { held.pass(); };
    auto first = std::async(std::launch::async, [&] { return app->Connect(); });
    ASSERT_TRUE(held.waitEntered());
    auto second = app->Connect();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(ErrConnectInProgress()));
    held.open();
    auto done = first.get();
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_EQ(runner->starts, 1);
}

TEST_F(AppSessionTest, GettersAnswerWhileAConnectWaitsOnNameLookups) {
    makeApp();
    auto resolver = std::make_shared<testing::HeldResolver>();
    app->SetNodeResolverForTest(resolver);
    // Name the nodes so the build has to look them up.
    std::string named = profile();
    for (size_t at; (at = named.find("\"127.0.0.1\"")) != std::string::npos;) named.replace(at, 11, "\"node.test\"");
    ASSERT_TRUE(app->setSubscription(named));
    resolver->hold.close();
    auto connecting = std::async(std::launch::async, [&] { return app->Connect(); });
    ASSERT_TRUE(resolver->hold.waitEntered());
    auto getters = std::async(std::launch::async, [&] {
        return std::tuple(app->Running(), app->Mode(), app->Node(), app->ProxyTags().has_value(),
                          app->HasSubscription(), app->MaskedCachedIPv4ForTag("node-a"));
    });
    // The lookup is still held: only a getter that does not wait can answer.
    ASSERT_EQ(getters.wait_for(10s), std::future_status::ready);
    auto [isRunning, mode, node, hasTags, hasSub, hint] = getters.get();
    EXPECT_FALSE(isRunning);
    // Defaults while nothing runs: mode rule, node node-a.
    EXPECT_EQ(mode, "rule");
    EXPECT_EQ(node, "node-a");
    EXPECT_TRUE(hasTags);
    EXPECT_TRUE(hasSub);
    resolver->hold.open();
    EXPECT_TRUE(connecting.get());
}

TEST_F(AppSessionTest, AnUnresolvableSelectedNodeStartsNothing) {
    makeApp();
    auto resolver = std::make_shared<testing::HeldResolver>();
    // A failed lookup of the selected node gives a user-facing message with no cause, and no core
    // is started.
    resolver->fail = true;
    app->SetNodeResolverForTest(resolver);
    std::string named = profile();
    for (size_t at; (at = named.find("\"127.0.0.1\"")) != std::string::npos;) named.replace(at, 11, "\"node.test\"");
    ASSERT_TRUE(app->setSubscription(named));
    auto st = app->Connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "Cannot resolve the node address. Your network may be unavailable—try mobile data or another Wi‑Fi, then connect again.");
    EXPECT_EQ(st.error().cause(), nullptr);
    EXPECT_NE(appLog().find("connect build failed: "), std::string::npos);
    EXPECT_EQ(runner->starts, 0);
}

TEST_F(AppSessionTest, AForeignPortHolderNeedsTheUsersConsent) {
    makeApp();
    // With foreignChecks raised, the port tools keep reporting a foreign holder; without consent
    // the error carries the holder's pid and nothing starts.
    portTools.foreignChecks = 1000;
    auto refused = app->ConnectWithPortReclaim(false);
    ASSERT_FALSE(refused);
    const auto* need = refused.error().as<session::PortReclaimNeedConfirmError>();
    ASSERT_NE(need, nullptr) << refused.error().message();
    EXPECT_EQ(need->Occupants.front().PID, testing::ForeignHolderPortTools::kForeignPID);
    EXPECT_EQ(runner->starts, 0);
    EXPECT_NE(appLog().find("connect port reclaim failed: "), std::string::npos);

    // The holder restarted under a new id while the prompt was open: the
    // consent was for the other process, so the user is asked again.
    portTools.foreignPID = 515151;
    // Consent is given, but the holder's pid now differs from the one the user agreed to, so the
    // user is asked again and nothing is killed.
    auto changed = app->ConnectWithPortReclaim(true);
    ASSERT_FALSE(changed);
    need = changed.error().as<session::PortReclaimNeedConfirmError>();
    ASSERT_NE(need, nullptr) << changed.error().message();
    EXPECT_EQ(need->Occupants.front().PID, 515151);
    EXPECT_FALSE(portTools.killed);
    EXPECT_EQ(runner->starts, 0);

    // Consent for the same pid: the holder is killed, the notice names it, and the session runs.
    auto agreed = app->ConnectWithPortReclaim(true);
    ASSERT_TRUE(agreed) << agreed.error().message();
    EXPECT_TRUE(portTools.killed);
    EXPECT_NE(agreed->find("clash-verge.exe"), std::string::npos) << *agreed;
    EXPECT_TRUE(app->Running());
}

TEST_F(AppSessionTest, ASystemProxyThatCannotBeSetStopsTheCore) {
    makeApp();
    // Enabling the system proxy fails; the message starts with the store's error, and the core is
    // stopped again before Connect returns.
    store.failEnable = Error::New("Access is denied.");
    auto st = app->Connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("Could not enable the system proxy: Access is denied.\n\nA common cause", 0), 0u)
        << st.error().message();
    EXPECT_NE(appLog().find("connect system proxy failed: "), std::string::npos);
    EXPECT_FALSE(app->Running());
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_FALSE(app->WantConnected());
    EXPECT_EQ(workJSON(), "{}\n");
    EXPECT_EQ(callbacksSeen(), std::vector<bool>{false});
}

TEST_F(AppSessionTest, ADisconnectInsideTheFinalStepLeavesNoProxyBehind) {
    makeApp();
    bool disconnected = false;
    // Disconnect runs from inside the first proxy-on announce, the last step of Connect; the flag
    // keeps a later announce from repeating it.
    store.onAnnounce = [&](bool on) {
        if (on && !disconnected) {
            disconnected = true;
            ASSERT_TRUE(app->Disconnect());
        }
    };
    ASSERT_TRUE(app->Connect());
    ASSERT_TRUE(disconnectFinished());
    EXPECT_FALSE(store.enabled());
    EXPECT_FALSE(app->Running());
    EXPECT_FALSE(app->WantConnected());
    EXPECT_FALSE(readSessionIntent(paths->DataDir));
    // A single false: the running state never becomes true, even though Connect itself returns
    // success.
    EXPECT_EQ(callbacksSeen(), std::vector<bool>{false});
    EXPECT_TRUE(waitFor([&] { return !runner->IsRunning(); }));
}

TEST_F(AppSessionTest, ALateDisconnectWorkerLeavesTheNextSessionAlone) {
    makeApp();
    ASSERT_TRUE(app->Connect());
    testing::Gate slow;
    slow.close();
    std::atomic<bool> first{true};
    store.onAnnounce = [&](bool on) {
        // exchange makes only the first proxy-off announce, the old session's teardown, block;
        // later announces pass straight through.
        if (!on && first.exchange(false)) slow.pass();
    };
    ASSERT_TRUE(app->Disconnect());
    ASSERT_TRUE(slow.waitEntered());
    // The user connects again while the teardown still writes the proxy.
    auto reconnect = std::async(std::launch::async, [&] { return app->Connect(); });
    // Two starts while the old teardown is still held show the new core started before that
    // teardown finished.
    ASSERT_TRUE(waitFor([&] { return runner->starts == 2; }));
    slow.open();
    ASSERT_TRUE(reconnect.get()) << appLog();
    ASSERT_TRUE(disconnectFinished());
    // Once released, the old teardown must leave the new session's core, proxy and port as they
    // were.
    EXPECT_TRUE(app->Running());
    EXPECT_TRUE(runner->IsRunning());
    EXPECT_TRUE(store.enabled());
    EXPECT_TRUE(portOpen(7890));
}

TEST_F(AppSessionTest, ExitTeardownDuringAConnectLeavesNoCoreAndNoProxy) {
    makeApp();
    ASSERT_TRUE(app->Connect());
    ASSERT_TRUE(app->Disconnect());
    ASSERT_TRUE(disconnectFinished());
    testing::Gate held;
    held.close();
    runner->beforeStart = [&] { held.pass(); };
    auto connecting = std::async(std::launch::async, [&] { return app->Connect(); });
    ASSERT_TRUE(held.waitEntered());
    // The exit teardown starts while Connect is held inside start; waiting for its log line makes
    // sure it began before the held start goes on. Connect's result is ignored.
    auto teardown = std::async(std::launch::async, [&] { return app->DisconnectForExit(); });
    ASSERT_TRUE(waitFor([&] { return appLog().find("disconnect for process exit") != std::string::npos; }));
    held.open();
    (void)connecting.get();
    ASSERT_TRUE(teardown.get());
    EXPECT_TRUE(app->Shutdown(10s));
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_FALSE(store.enabled());
    EXPECT_FALSE(app->Running());
    EXPECT_TRUE(waitFor([] { return !portOpen(7890); }));
}

TEST_F(AppSessionTest, ExitTeardownKeepsTheIntent) {
    makeApp();
    ASSERT_TRUE(app->Connect());
    // Core and proxy are gone, but the intent stays set, unlike after a user Disconnect.
    ASSERT_TRUE(app->DisconnectForExit());
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_FALSE(store.enabled());
    EXPECT_TRUE(readSessionIntent(paths->DataDir));
    EXPECT_EQ(workJSON(), "{}\n");
    EXPECT_NE(appLog().find("exit teardown: done"), std::string::npos);
}

TEST_F(AppSessionTest, LiveChangesRestartTheRunningCore) {
    makeApp();
    // Not connected: only the preference changes.
    ASSERT_TRUE(app->ApplyMode("GLOBAL"));
    EXPECT_EQ(app->Mode(), "global");
    EXPECT_NE(ReadFileText(paths->SettingsPath)->find("\"mode\": \"global\""), std::string::npos);
    EXPECT_EQ(runner->starts, 0);

    ASSERT_TRUE(app->Connect());
    EXPECT_EQ(store.string("ProxyOverride"), session::EffectiveProxyBypass("global", ""));
    // Each live change restarts the core: connect 1, node-b 2, node-b again 3, rule 4, IPv6
    // protection 5.
    ASSERT_TRUE(app->SelectNode("node-b")) << appLog();
    EXPECT_EQ(runner->starts, 2);
    EXPECT_EQ(selectorNow(), "node-b");
    EXPECT_EQ(app->Node(), "node-b");
    requestThroughProxy();
    EXPECT_TRUE(reached(upstreamB));

    // The node already selected still restarts the core.
    ASSERT_TRUE(app->SelectNode("node-b"));
    EXPECT_EQ(runner->starts, 3);

    ASSERT_TRUE(app->ApplyMode("rule"));
    EXPECT_EQ(store.string("ProxyOverride"), session::EffectiveProxyBypass("rule", ""));
    ASSERT_TRUE(app->ApplyIPv6LeakProtection(true));
    EXPECT_TRUE(app->IPv6LeakProtection());
    EXPECT_TRUE(app->Running());
    EXPECT_NE(appLog().find("reconfigure ok node=node-b mode=rule"), std::string::npos);

    struct Case {
        std::string tag, error;
    };
    // A blank tag and an unknown tag are refused before any restart, so the count stays at 5.
    for (const Case& c : std::vector<Case>{{"  ", "empty node"}, {"node-z", "node not in subscription: node-z"}}) {
        auto st = app->SelectNode(c.tag);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.error);
    }
    EXPECT_EQ(runner->starts, 5);
}

TEST_F(AppSessionTest, AFailedRestartBringsBackThePreviousSetting) {
    // A foreign program takes the mixed port while the core restarts; in the
    // first case it is gone by the time the session is stopped.
    struct Case {
        const char* name;
        bool holderLeaves;
    };
    // Each case makes and ends its own App. A foreign holder makes the restart find the port busy;
    // in the first case the proxy-off announce during the stop removes the holder, so recovery
    // with the old mode succeeds.
    for (const Case& c : {Case{"recovered", true}, Case{"recovery fails too", false}}) {
        SCOPED_TRACE(c.name);
        const bool recovered = c.holderLeaves;
        makeApp();
        ASSERT_TRUE(app->Connect());
        portTools.foreignChecks = 1000;
        store.onAnnounce = [&](bool on) {
            if (!on && c.holderLeaves) portTools.foreignChecks = 0;
        };
        auto st = app->ApplyMode("global");
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().as<session::PortBusyError>(), nullptr) << st.error().message();
        EXPECT_EQ(app->Mode(), "rule");
        // Either way the mode stays rule, both in memory and in the settings file.
        EXPECT_NE(ReadFileText(paths->SettingsPath)->find("\"mode\": \"rule\""), std::string::npos);
        EXPECT_NE(appLog().find("ApplyMode failed mode=global: "), std::string::npos);
        EXPECT_EQ(app->Running(), recovered);
        // The recovery failure line appears only in the case where the holder stays.
        EXPECT_EQ(appLog().find("ApplyMode recover after failure: ") != std::string::npos, !recovered);
        store.onAnnounce = nullptr;
        app->Shutdown(10s);
        app.reset();
        portTools.foreignChecks = 0;
        // Removing the log lets the next case's searches see only its own lines.
        std::filesystem::remove(PathFromUtf8(paths->AppLogPath));
    }
}

TEST_F(AppSessionTest, AFailedRestartAfterTheUserLeftIsNotRecovered) {
    makeApp();
    ASSERT_TRUE(app->Connect());
    // During the restart the user disconnects and the start is made to fail; SelectNode still
    // succeeds and the node stays node-a.
    runner->beforeStart = [&] {
        ASSERT_TRUE(app->Disconnect());
        runner->failStart = Error::New("start refused");
    };
    auto st = app->SelectNode("node-b");
    EXPECT_TRUE(st) << st.error().message();
    EXPECT_EQ(app->Node(), "node-a");
    // Two starts means no recovery connect followed the user's Disconnect.
    EXPECT_EQ(runner->starts, 2);  // no recovery connect
    EXPECT_FALSE(app->Running());
    ASSERT_TRUE(disconnectFinished());
    EXPECT_FALSE(store.enabled());
}

TEST_F(AppSessionTest, TheRuleSetRefreshFollowsAConnectAndEndsWithTheApp) {
    ManualClock clock;
    makeApp(&clock);
    ASSERT_TRUE(app->Connect());
    // Connect schedules one refresh on the manual clock; advancing 5 s runs it, and every download
    // fails against the closed port.
    EXPECT_EQ(clock.pending(), 1u);
    clock.advance(5s);
    // The download base is a closed loopback port: every file fails.
    EXPECT_TRUE(waitFor([&] { return appLog().find("ruleset refresh failed: download/commit failed: ") != std::string::npos; },
                        120s))
        << appLog();

    // A refresh still pending when the App ends never runs.
    ASSERT_TRUE(app->Disconnect());
    ASSERT_TRUE(app->Connect());
    EXPECT_EQ(clock.pending(), 1u);
    // Shutdown cancels the pending refresh, leaving 0 timers, so advancing the clock afterwards
    // runs nothing.
    EXPECT_TRUE(app->Shutdown(10s));
    EXPECT_EQ(clock.pending(), 0u);
    clock.advance(10s);
    EXPECT_FALSE(runner->IsRunning());
}


// ---- Keep-alive after a resume ----

size_t countOf(const std::string& text, std::string_view line) {
    size_t n = 0;
    // Searching again from at + 1 also counts overlapping occurrences.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

class KeepAliveTest : public AppSessionTest {
protected:
    // SIGKILL ends the core without any cleanup of its own; the wait lasts until the runner sees
    // it gone.
    void killCore() {
        long pid = runner->pid();
        ASSERT_GT(pid, 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return !runner->IsRunning(); }));
    }
    bool logged(std::string_view line, std::chrono::milliseconds limit = 30s) {
        return waitFor([&] { return appLog().find(line) != std::string::npos; }, limit);
    }

    ManualClock clock;
};

TEST_F(KeepAliveTest, RecoveryRepairsOnlyWhatIsBroken) {
    makeApp(&clock);
    // Not wanted: nothing is checked or started.
    app->RecoverAfterResume();
    EXPECT_EQ(appLog().find("keep-alive:"), std::string::npos) << appLog();
    EXPECT_EQ(runner->starts, 0);

    ASSERT_TRUE(app->Connect()) << appLog();
    long pid = runner->pid();
    app->RecoverAfterResume();
    EXPECT_NE(appLog().find("keep-alive: resume, session healthy"), std::string::npos) << appLog();
    EXPECT_EQ(runner->pid(), pid);

    // Another program took the system proxy: only the proxy comes back.
    {
        std::lock_guard lock(store.mu);
        store.values.strings["ProxyServer"] = "10.1.2.3:3128";
    }
    app->RecoverAfterResume();
    EXPECT_NE(appLog().find("keep-alive: resume, reasserted system proxy"), std::string::npos) << appLog();
    EXPECT_EQ(store.string("ProxyServer"), "127.0.0.1:7890");
    EXPECT_TRUE(store.enabled());
    EXPECT_EQ(runner->pid(), pid);
    EXPECT_EQ(runner->starts, 1);

    // The core died in the night: a reconnect, the intent kept throughout.
    killCore();
    // The dead core is replaced on the first attempt; the intent and the wanted state hold
    // throughout.
    app->RecoverAfterResume();
    EXPECT_NE(appLog().find("keep-alive: reconnect ok attempt=1"), std::string::npos) << appLog();
    EXPECT_EQ(runner->starts, 2);
    EXPECT_NE(runner->pid(), pid);
    EXPECT_TRUE(app->Running());
    EXPECT_TRUE(app->WantConnected());
    EXPECT_TRUE(readSessionIntent(paths->DataDir));
    EXPECT_TRUE(store.enabled());
    requestThroughProxy();
    EXPECT_TRUE(reached(upstreamA));
}

TEST_F(KeepAliveTest, ACoreThatKeepsFailingGetsThreeAttemptsTwoSecondsApart) {
    makeApp(&clock);
    ASSERT_TRUE(app->Connect()) << appLog();
    killCore();
    runner->failStart = Error::New("start refused");
    // Every start now fails. Attempt 1 runs at once, and attempts 2 and 3 each wait for a 2 s
    // advance of the clock, so starts go 2, 3, 4.
    auto recovery = std::async(std::launch::async, [&] { app->RecoverAfterResume(); });
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(logged(Format("keep-alive: reconnect failed attempt=%d", attempt))) << appLog();
        // The next attempt waits for the clock.
        EXPECT_EQ(recovery.wait_for(200ms), std::future_status::timeout);
        EXPECT_EQ(runner->starts, 1 + attempt);
        clock.advance(2s);
    }
    ASSERT_EQ(recovery.wait_for(60s), std::future_status::ready);
    EXPECT_NE(appLog().find("keep-alive: reconnect failed attempt=3"), std::string::npos) << appLog();
    EXPECT_EQ(runner->starts, 4);
    // After three failures the core is down and the proxy off, but the intent is kept.
    EXPECT_FALSE(app->Running());
    EXPECT_TRUE(app->WantConnected());
    EXPECT_TRUE(readSessionIntent(paths->DataDir));
    EXPECT_FALSE(store.enabled());
}

TEST_F(KeepAliveTest, AUsersConnectInFlightIsLeftToFinish) {
    // The intent of an earlier run: wanted, not yet running.
    ASSERT_TRUE(writeSessionIntent(paths->DataDir, true));
    makeApp(&clock);
    ASSERT_TRUE(app->WantConnected());
    testing::Gate held;
    held.close();
    runner->beforeStart = [&] { held.pass(); };
    auto user = std::async(std::launch::async, [&] { return app->Connect(); });
    ASSERT_TRUE(held.waitEntered());
    // Recovery sees the user's Connect in flight and leaves it alone, so only that one start
    // happens.
    app->RecoverAfterResume();
    EXPECT_NE(appLog().find("keep-alive: connect already in progress attempt=1"), std::string::npos) << appLog();
    held.open();
    auto done = user.get();
    ASSERT_TRUE(done) << done.error().message() << "\n" << appLog();
    EXPECT_TRUE(app->Running());
    EXPECT_EQ(runner->starts, 1);
    EXPECT_EQ(selectorNow(), "node-a");
    requestThroughProxy();
    EXPECT_TRUE(reached(upstreamA));
}

TEST_F(KeepAliveTest, ResumeEventsCoalesceAndOneDuringARecoveryRunsAnother) {
    makeApp(&clock);
    ASSERT_TRUE(app->Connect()) << appLog();
    // One wake brings two events: one recovery, after the settling wait.
    app->OnResumeEvent();
    app->OnResumeEvent();
    clock.advance(2900ms);
    EXPECT_EQ(appLog().find("keep-alive:"), std::string::npos);
    clock.advance(100ms);
    ASSERT_TRUE(logged("keep-alive: resume, session healthy")) << appLog();
    // The one timer left is the rule-set refresh, so no second recovery is pending; after a
    // further 10 s there is still one healthy line.
    ASSERT_TRUE(waitFor([&] { return clock.pending() == 1; }));  // only the rule-set refresh
    clock.advance(10s);
    EXPECT_EQ(countOf(appLog(), "keep-alive: resume, session healthy"), 1u) << appLog();

    // An event while a recovery runs (told here by the running-changed
    // callback of its own stop) is not lost: another recovery follows.
    killCore();
    // The callback now raises a resume event whenever running turns false, which happens while the
    // recovery stops the dead core.
    app->SetOnRunningChanged([this](bool on) {
        if (!on) app->OnResumeEvent();
    });
    app->OnResumeEvent();
    clock.advance(3s);
    ASSERT_TRUE(logged("keep-alive: reconnect ok attempt=1")) << appLog();
    // The reconnect's rule-set refresh and the second recovery.
    ASSERT_TRUE(waitFor([&] { return clock.pending() == 2; }));
    clock.advance(3s);
    ASSERT_TRUE(waitFor([&] { return countOf(appLog(), "keep-alive: resume, session healthy") == 2; })) << appLog();
    // The second recovery finds the session healthy, so there is one reconnect and two starts in
    // all.
    EXPECT_EQ(countOf(appLog(), "keep-alive: reconnect ok"), 1u);
    EXPECT_EQ(runner->starts, 2);
}

TEST_F(KeepAliveTest, AnAppEndedWithARecoveryPendingIsLeftAlone) {
    makeApp(&clock);
    ASSERT_TRUE(app->Connect()) << appLog();
    app->OnResumeEvent();
    // Shutdown cancels the pending recovery; advancing the clock after the App is gone writes no
    // keep-alive line.
    EXPECT_TRUE(app->Shutdown(10s));
    app.reset();
    clock.advance(10s);  // the cancelled recovery never runs
    EXPECT_EQ(appLog().find("keep-alive:"), std::string::npos) << appLog();
}

}  // namespace
}  // namespace ovrin::core
