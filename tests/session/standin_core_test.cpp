// The runner, the control-API client and port reclaim against the stand-in
// core as a real child process on the product's fixed ports 7890 and 9090
// (these tests run serially).
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/format.h"
#include "base/log_sink.h"
#include "net/http_stub.h"
#include "session/clash_api.h"
#include "session/core_runner.h"
#include "session/port_reclaim.h"
#include "temp_dir.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

using nlohmann::json;
using ovrin::testing::HTTPStub;
using testing::TestProcess;
using testing::waitFor;

// The same fixed secret goes into each config and each default API client; requests without it or
// with another value are expected to get 401.
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

// The build directory, where the stand-in core sits beside OvrinWin7.
std::string buildDir() { return DirName(DirName(DirName(testing::besideTestExe("x")))); }

// The inbound listens on loopback only, at the given port.
json mixedInbound(int port) {
    return {{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", port}};
}

// A configuration shaped like the builder's: nodes, direct, block and the
// selector, everything routed through the selector.
std::string coreConfig(const json& nodes, const std::string& selected, const std::string& secret = kSecret) {
    // The nodes come first; tags collects only their tags, so direct and block are outbounds but
    // never members of the selector.
    json outbounds = nodes;
    json tags = json::array();
    for (const auto& n : nodes) tags.push_back(n["tag"]);
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    outbounds.push_back({{"type", "block"}, {"tag", "block"}});
    // Routing ends at this selector, its default is the node selected at start, and tests read its
    // "now" field to see which node is active.
    outbounds.push_back({{"type", "selector"}, {"tag", "ovrin-active"}, {"outbounds", tags}, {"default", selected},
                         {"interrupt_exist_connections", true}});
    // The inbound is fixed at 7890 and the controller at 9090, the ports waitReady, rawStatus and
    // port reclaim expect.
    return json{{"log", {{"level", "warn"}, {"timestamp", true}}},
                {"inbounds", json::array({mixedInbound(7890)})},
                {"outbounds", outbounds},
                {"route", {{"rules", json::array({{{"action", "sniff"}}})}, {"final", "ovrin-active"}}},
                {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:9090"}, {"secret", secret}, {"default_mode", "Rule"}}}}}}
        .dump();
}

// Port 0 lets the system pick a free port; the listener closes on return, leaving that port free
// for the caller, and 0 is returned if listening fails.
int freePort() {
    auto l = net::ListenTCP("127.0.0.1", 0);
    return l ? l->port() : 0;
}

// Sends raw bytes to the control API and returns the status code.
int rawStatus(const std::string& request) {
    // One 10-second context bounds the write and the read; the dial has its own 5-second limit.
    auto [ctx, cancel] = Context::Background().withTimeout(10s);
    auto conn = net::DialTCP(ctx, "127.0.0.1", 9090, 5s);
    // The negative results -1, -3 and -4 cannot equal a real HTTP status, so a failed exchange
    // shows up in the EXPECT as a mismatch that says where it stopped.
    if (!conn) return -1;
    // A server may answer and stop reading before all of a huge body is sent.
    (void)conn->writeAll(ctx, request);
    // Closing the write side tells the server the request is complete, so even a truncated or
    // malformed request gets an answer instead of a wait.
    conn->shutdownWrite();
    // Replies are capped at 1 << 20 bytes, that is 1 MiB.
    auto msg = net::readDirectHTTPMessage(*conn, ctx, 1 << 20);
    if (!msg) return -3;
    auto resp = net::parseDirectHTTPResponse(*msg, 1 << 20);
    return resp ? resp->status : -4;
}

// Each test runs the core through sidecarCoreRunner from the build directory, with its data,
// runtime, config and log paths in a fresh temporary directory.
class StandInCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // appDir is where the core executable sits; dataDir and runtimeDir are inside the
        // temporary directory.
        paths_ = {buildDir(), (dir_ / "data"), (dir_ / "data/r")};
        // Fails early naming the directory, rather than with an unclear start error later.
        ASSERT_TRUE(IsRegularFile(JoinPath(paths_.appDir, kCoreExecutableName))) << "stand-in core missing in " << paths_.appDir;
        ASSERT_TRUE(MakeDirs(paths_.runtimeDir));
        config_ = (dir_ / "data/c/work.json");
        log_ = (dir_ / "logs/core.log");
        ASSERT_TRUE(MakeDirs((dir_ / "logs")));
    }
    void TearDown() override {
        // Stopping with a 3-second limit frees 7890 and 9090 for the next test even when this one
        // failed midway.
        if (runner_) (void)runner_->Stop(3s);
    }
    // The config is written atomically before the runner starts; a second call replaces runner_,
    // which one test does after its first core has already exited.
    void start(const std::string& config) {
        ASSERT_TRUE(atomicWriteFile(config_, config));
        runner_ = std::make_unique<sidecarCoreRunner>(paths_, nullptr);
        auto st = runner_->Start(config_, log_, "");
        ASSERT_TRUE(st) << st.error().message();
    }
    void waitReady() {
        // The contract: the mixed port within 8 s, then the API within 5 s.
        ASSERT_TRUE(waitFor([] { return SystemPortTools().portListening("127.0.0.1", 7890); }, 8s)) << coreLog();
        auto [ctx, cancel] = Context::Background().withTimeout(5s);
        auto st = api().WaitReady(ctx);
        ASSERT_TRUE(st) << st.error().message() << "\n" << coreLog();
    }
    // The default secret matches the one in coreConfig; passing another gives a client the core
    // must reject.
    ClashAPI api(std::string secret = kSecret) const { return ClashAPI{std::string(kClashAPIBaseURL), secret}; }
    std::string coreLog() const {
        auto t = ReadFileText(log_);
        return t ? *t : "";
    }
    // Returns an empty string when the request fails or the group has no "now" field.
    std::string selectedNode() {
        json reply;
        auto st = api().doRequest(Context::Background(), "GET", "/proxies", nullptr, &reply);
        EXPECT_TRUE(st) << st.error().message();
        return st ? reply["proxies"]["ovrin-active"].value("now", "") : "";
    }

    ovrin::testing::TempDir dir_;
    CoreRunnerPaths paths_;
    std::string config_, log_;
    std::unique_ptr<sidecarCoreRunner> runner_;
};

TEST_F(StandInCoreTest, ServesTheContractThroughASocksUpstream) {
    // The target answers every request with 204 and an empty body.
    HTTPStub target({204, ""});  // the latency test address
    // A second stand-in core as the node's SOCKS5 upstream, on a port of its own.
    int upstreamPort = freePort();
    json upstreamConfig = {{"inbounds", json::array({mixedInbound(upstreamPort)})},
                           {"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}}})}};
    std::string upstreamPath = (dir_ / "upstream.json");
    ASSERT_TRUE(WriteFileText(upstreamPath, upstreamConfig.dump()));
    // This core runs directly as a child, not through a runner, with only a mixed inbound and
    // direct, so the node that points at it acts as a SOCKS5 proxy.
    auto upstream = TestProcess::start(JoinPath(paths_.appDir, kCoreExecutableName), {"run", "-c", upstreamPath});
    ASSERT_TRUE(upstream);
    ASSERT_TRUE(waitFor([&] { return SystemPortTools().portListening("127.0.0.1", upstreamPort); }));

    // Nothing listens on this port once freePort returns, so the node using it cannot connect.
    int closedPort = freePort();
    json nodes = json::array({
        {{"type", "vless"}, {"tag", "dead"}, {"server", "127.0.0.1"}, {"server_port", closedPort}, {"uuid", "x"}},
        {{"type", "socks"}, {"tag", "via-socks"}, {"server", "127.0.0.1"}, {"server_port", upstreamPort}, {"version", "5"}},
        {{"type", "trojan"}, {"tag", "measured"}, {"server", "127.0.0.1"}, {"server_port", target.port()}, {"password", "p"}},
    });
    start(coreConfig(nodes, "dead"));
    waitReady();
    EXPECT_TRUE(runner_->IsRunning());

    EXPECT_EQ(selectedNode(), "dead");
    ASSERT_TRUE(api().SelectProxy(Context::Background(), "ovrin-active", "via-socks"));
    EXPECT_EQ(selectedNode(), "via-socks");

    // The timeout is in milliseconds; a node that fails is left out of the result rather than
    // given 0.
    auto delays = api().GroupDelay(Context::Background(), "ovrin-active", target.url("/generate_204"), 3000);
    ASSERT_TRUE(delays) << delays.error().message();
    EXPECT_FALSE(delays->contains("dead"));
    ASSERT_TRUE(delays->contains("via-socks"));
    EXPECT_GT(delays->at("via-socks"), 0);
    ASSERT_TRUE(delays->contains("measured"));
    EXPECT_GT(delays->at("measured"), 0);
    // The socks node's test went through the upstream to the target for real.
    auto seen = target.requests();
    // Exactly one request reached the target's /generate_204, the one sent through the upstream.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/generate_204");

    auto histories = api().ProxyHistories(Context::Background());
    ASSERT_TRUE(histories) << histories.error().message();
    EXPECT_FALSE(histories->contains("dead"));
    ASSERT_TRUE(histories->contains("via-socks"));
    // The history keeps the delay measured by GroupDelay and a time within a minute of now.
    EXPECT_EQ(histories->at("via-socks").Delay, delays->at("via-socks"));
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - histories->at("via-socks").Time), std::chrono::minutes(1));

    // Traffic through the mixed inbound follows the selector to the upstream.
    {
        auto [ctx, cancel] = Context::Background().withTimeout(10s);
        auto conn = net::DialTCP(ctx, "127.0.0.1", 7890, 5s);
        ASSERT_TRUE(conn);
        // The absolute URL in the request line makes this an HTTP proxy request to the mixed
        // inbound.
        ASSERT_TRUE(conn->writeAll(ctx, Format("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target.url("/through-proxy"))));
        auto msg = net::readDirectHTTPMessage(*conn, ctx, 1 << 20);
        ASSERT_TRUE(msg) << msg.error().message();
        EXPECT_TRUE(msg->starts_with("HTTP/1.1 204")) << *msg;
        // The last request the target saw is this one, so the traffic really reached it through
        // the selected node.
        EXPECT_EQ(target.requests().back().target, "/through-proxy");
    }

    std::vector<std::string> logged;
    SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
    flushDNSCacheWithSecret(kSecret);
    flushDNSCacheWithSecret("");  // does nothing
    SetLogSink(nullptr);
    // Only the call with the secret logs; the empty secret leaves no line.
    EXPECT_EQ(logged, std::vector<std::string>{"dns cache flush ok"});

    ASSERT_TRUE(runner_->Stop(3s));
    EXPECT_FALSE(runner_->IsRunning());
    // Log lines may be written after Stop returns, so the log is polled; "selected via-socks"
    // records the earlier SelectProxy.
    EXPECT_TRUE(waitFor([&] { return coreLog().find("selected via-socks") != std::string::npos; })) << coreLog();
    EXPECT_NE(coreLog().find("sing-box started"), std::string::npos);
}

// A test URL whose port does not fit measures nothing instead of ending the
// core or wrapping to another port.
TEST_F(StandInCoreTest, DelayURLWithOutOfRangePortFailsTheMeasurement) {
    // Port 9 is never reached; only the handling of the test URL matters here.
    start(coreConfig(json::array({{{"type", "socks"}, {"tag", "a"}, {"server", "127.0.0.1"}, {"server_port", 9}}}), "a"));
    waitReady();
    // The ports overflow 32 bits, exceed 65535 by one, and are 0; each must only make the
    // measurement fail.
    for (const char* url : {"http://127.0.0.1:99999999999/", "http://127.0.0.1:65536/", "http://127.0.0.1:0/"}) {
        SCOPED_TRACE(url);
        auto delays = api().GroupDelay(Context::Background(), "ovrin-active", url, 500);
        ASSERT_TRUE(delays) << delays.error().message();
        EXPECT_FALSE(delays->contains("a"));
    }
    // The core survives all three URLs.
    EXPECT_TRUE(runner_->IsRunning());
}

TEST_F(StandInCoreTest, AnswersBadInputWithClientErrorsAndKeepsRunning) {
    start(coreConfig(json::array({{{"type", "vmess"}, {"tag", "a"}, {"server", "127.0.0.1"}, {"server_port", 9}}}), "a"));
    waitReady();
    std::string auth = Format("Authorization: Bearer %s\r\n", kSecret);
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"GET /version HTTP/1.1\r\nHost: x\r\n\r\n", 401},
        {"GET /version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong\r\n\r\n", 401},
        {"GET /nothing/here HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 404},
        {"DELETE /version HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 405},
        {"PUT /proxies/ovrin-active HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 9\r\n\r\n{\"name\":1", 400},
        {"PUT /proxies/ovrin-active HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 13\r\n\r\n{\"name\":\"zz\"}", 400},
        {"PUT /proxies/missing HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 12\r\n\r\n{\"name\":\"a\"}", 404},
        {"PUT /proxies/direct HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 12\r\n\r\n{\"name\":\"a\"}", 400},
        {"PUT /proxies/ovrin-active HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 2000000\r\n\r\n" + std::string(2000000, '{'), 413},
        {"GET /group/ovrin-active/delay?timeout=abc&url=http%3A%2F%2F127.0.0.1%2F HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 400},
        {"GET /group/ovrin-active/delay?timeout=100 HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 400},
        {"GET /group/ovrin-active/delay?timeout=100&url=%zz HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 400},
        {"GET /group/nope/delay?timeout=100&url=http%3A%2F%2F127.0.0.1%2F HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 404},
        {"NONSENSE\r\n\r\n", 400},
        {"GET /version HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n" + auth + "\r\n", 400},
    };
    // Each request uses its own connection; the 413 case sends a 2,000,000-byte body, which is why
    // rawStatus ignores write errors, and the trace is cut to 80 characters.
    for (const auto& c : cases) EXPECT_EQ(rawStatus(c.request), c.status) << c.request.substr(0, 80);

    auto wrong = api("wrong").doRequest(Context::Background(), "GET", "/version", nullptr, nullptr);
    ASSERT_FALSE(wrong);
    // The client's error carries the method, path, status line and response body.
    EXPECT_EQ(wrong.error().message(), "clash api GET /version: 401 Unauthorized ({\"message\":\"Unauthorized\"})");
    auto missing = api().GroupDelay(Context::Background(), "no-such-group", "http://127.0.0.1/", 100);
    ASSERT_FALSE(missing);
    // An unknown group is reported as unsupported rather than with the 404 text.
    EXPECT_EQ(missing.error().message(), "group delay not supported");

    // Still up and answering.
    EXPECT_TRUE(runner_->IsRunning());
    // After all the bad requests the core still answers correct ones.
    EXPECT_EQ(rawStatus("GET /version HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"), 200);
    EXPECT_EQ(rawStatus("POST /cache/dns/flush HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"), 204);
}

TEST_F(StandInCoreTest, CoreThatEndsByItselfIsNoticed) {
    // An invalid configuration: the core says why and exits.
    start("{\"inbounds\":[]}");
    // The runner notices the exit without being told.
    EXPECT_TRUE(waitFor([&] { return !runner_->IsRunning(); }));
    EXPECT_TRUE(waitFor([&] { return coreLog().find("FATAL decode config: no inbounds") != std::string::npos; })) << coreLog();
    // The ports are taken by another core: the second exits by itself.
    start(coreConfig(json::array({{{"type", "vmess"}, {"tag", "a"}, {"server", "127.0.0.1"}, {"server_port", 9}}}), "a"));
    waitReady();
    // The second runner has its own runtime directory but the same config, so its core finds 7890
    // and 9090 taken and exits, while the first keeps running.
    sidecarCoreRunner second(CoreRunnerPaths{paths_.appDir, paths_.dataDir, (dir_ / "second")}, nullptr);
    ASSERT_TRUE(second.Start(config_, (dir_ / "logs/second.log"), ""));
    EXPECT_TRUE(waitFor([&] { return !second.IsRunning(); }));
    EXPECT_TRUE(runner_->IsRunning());
}

// Port reclaim for real: the natively built tools look at /proc and end
// processes with signals.
#ifndef _WIN32
TEST_F(StandInCoreTest, ReclaimEndsAStrayCoreOfOurs) {
    // The core is started directly, outside any runner, to play a leftover of this program still
    // holding the ports.
    ASSERT_TRUE(atomicWriteFile(config_, coreConfig(json::array({{{"type", "vmess"}, {"tag", "a"}, {"server", "127.0.0.1"}, {"server_port", 9}}}), "a")));
    auto stray = TestProcess::start(JoinPath(paths_.appDir, kCoreExecutableName), {"run", "-c", config_});
    ASSERT_TRUE(stray);
    waitReady();
    // No occupants are consented, yet the program's own core is ended and named in the returned
    // notice.
    auto notice = reclaimPortsForStart({});
    ASSERT_TRUE(notice) << notice.error().message();
    EXPECT_EQ(*notice, Format("Freed port 7890 from \"sing-box.exe\" (PID %d).", stray->pid()));
    ASSERT_TRUE(stray->wait());
    // Both fixed ports are free once the stray core is gone.
    EXPECT_FALSE(SystemPortTools().portListening("127.0.0.1", 7890));
    EXPECT_FALSE(SystemPortTools().portListening("127.0.0.1", 9090));
}

TEST_F(StandInCoreTest, ReclaimEndsAForeignListenerOnlyWithConsent) {
    // Another program's listener on 9090: the stand-in core under another name.
    std::string foreignExe = (dir_ / "clash");
    std::filesystem::copy_file(PathFromUtf8(JoinPath(paths_.appDir, kCoreExecutableName)), PathFromUtf8(foreignExe));
    json cfg = {{"inbounds", json::array({mixedInbound(9090)})}, {"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}}})}};
    ASSERT_TRUE(atomicWriteFile(config_, cfg.dump()));
    auto foreign = TestProcess::start(foreignExe, {"run", "-c", config_});
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(waitFor([] { return SystemPortTools().portListening("127.0.0.1", 9090); }));

    // Without consent reclaim fails with PortReclaimNeedConfirmError listing the occupant and ends
    // nothing; the expected name carries .exe although the copied file has none.
    auto refused = reclaimPortsForStart({});
    ASSERT_FALSE(refused);
    const auto* confirm = refused.error().as<PortReclaimNeedConfirmError>();
    ASSERT_NE(confirm, nullptr) << refused.error().message();
    ASSERT_EQ(confirm->Occupants.size(), 1u);
    EXPECT_EQ(confirm->Occupants[0], (PortOccupant{9090, foreign->pid(), "clash.exe"}));
    EXPECT_NE(refused.error().message().find(Format("• \"clash.exe\" (PID %d) — port 9090\n", foreign->pid())), std::string::npos);
    EXPECT_TRUE(SystemPortTools().portListening("127.0.0.1", 9090));  // nothing was ended

    // Passing the listed occupants back counts as consent, and the foreign listener is ended.
    auto allowed = reclaimPortsForStart(confirm->Occupants);
    ASSERT_TRUE(allowed) << allowed.error().message();
    EXPECT_EQ(*allowed, Format("Freed port 9090 from \"clash.exe\" (PID %d).", foreign->pid()));
    ASSERT_TRUE(foreign->wait());
    EXPECT_FALSE(SystemPortTools().portListening("127.0.0.1", 9090));
}
#endif

}  // namespace
}  // namespace ovrin::session
