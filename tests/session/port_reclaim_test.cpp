/*
 * Tests how ports held by other processes are reclaimed before the core starts. It covers parsers
 * for netstat, tasklist and taskkill output in English and Chinese, and the English texts shown to
 * the user. It also runs reclaimPortsForStart and ensurePortsFreeForStart against FakeTools, an
 * in-memory PortTools whose clock moves only when the code sleeps. In the cases shown, owners are
 * looked up only for busy ports. Ovrin's own processes are ended without asking, while foreign
 * holders need consent, given as the occupant list shown earlier. After any kill the code waits
 * for the ports and reports PortBusyError if one stays held.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/format.h"
#include "session/port_reclaim.h"

namespace ovrin::session {
namespace {

// Captured outputs of the Windows tools (decoded), English and Chinese.
constexpr const char* kNetstatEnglish = R"(
Active Connections

  Proto  Local Address          Foreign Address        State           PID
  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       912
  TCP    0.0.0.0:445            0.0.0.0:0              LISTENING       4
  TCP    127.0.0.1:7890         127.0.0.1:51234        ESTABLISHED     4312
  TCP    127.0.0.1:7890         0.0.0.0:0              LISTENING       4312
  TCP    0.0.0.0:9090           0.0.0.0:0              LISTENING       5120
  TCP    [::]:17890             [::]:0                 LISTENING       77
  TCP    [::1]:8890             [::]:0                 LISTENING       6000
  TCP    [::]:8891              [::]:0                 LISTENING       6100
  TCP    192.168.1.5:8892       0.0.0.0:0              LISTENING       6200
)";

// Uses CRLF line ends and a localized header. The TIME_WAIT line with pid 0 must not count as the
// listener.
constexpr const char* kNetstatChinese =
    "\r\n活动连接\r\n\r\n  协议  本地地址          外部地址        状态           PID\r\n"
    "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1040\r\n"
    "  TCP    127.0.0.1:9090         0.0.0.0:0              LISTENING       7788\r\n"
    "  TCP    127.0.0.1:9090         127.0.0.1:50001        TIME_WAIT       0\r\n";

TEST(PortToolOutput, NetstatListener) {
    struct Case {
        const char* output;
        const char* host;
        int port;
        long pid;
    } cases[] = {
        {kNetstatEnglish, "127.0.0.1", 7890, 4312},   // the ESTABLISHED line is skipped
        {kNetstatEnglish, "127.0.0.1", 9090, 5120},   // wildcard 0.0.0.0
        {kNetstatEnglish, "127.0.0.1", 8890, 0},      // IPv6 loopback does not count
        {kNetstatEnglish, "127.0.0.1", 8891, 6100},   // [::] is a wildcard
        {kNetstatEnglish, "127.0.0.1", 8892, 0},      // another address
        {kNetstatEnglish, "", 8892, 6200},            // no host: any address
        {kNetstatEnglish, "127.0.0.1", 890, 0},       // a suffix of 7890 is not 890
        {kNetstatEnglish, "127.0.0.1", 7891, 0},
        {kNetstatChinese, "127.0.0.1", 9090, 7788},
        {kNetstatChinese, "127.0.0.1", 7890, 0},
        {"", "127.0.0.1", 7890, 0},
        {"  TCP 127.0.0.1:7890 0.0.0.0:0 LISTENING\n", "127.0.0.1", 7890, 0},    // too few fields
        {"  TCP 127.0.0.1:7890 0.0.0.0:0 LISTENING abc\n", "127.0.0.1", 7890, 0},
        {"  tcp 127.0.0.1:7890 0.0.0.0:0 listening 99\n", "127.0.0.1", 7890, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseNetstatListeningPID(c.output, c.host, c.port), c.pid) << c.host << ":" << c.port;
}

// The image name is the first comma-separated field, with its quotes removed and leading blank
// lines skipped. Every case that yields no name, including an empty quoted name, gives "process N
// not found" with the pid that was asked for.
TEST(PortToolOutput, TasklistImageName) {
    struct Case {
        const char* output;
        std::string name;  // empty: error
        std::string error;
    } cases[] = {
        {"\"sing-box.exe\",\"4312\",\"Console\",\"1\",\"25,432 K\"\r\n", "sing-box.exe", ""},
        {"\"clash for windows.exe\",\"5120\",\"Console\",\"1\",\"130,112 K\"", "clash for windows.exe", ""},
        {"\r\n\"v2rayN.exe\",\"88\",\"Services\",\"0\",\"9,000 K\"\r\n", "v2rayN.exe", ""},
        {"INFO: No tasks are running which match the specified criteria.\r\n", "", "process 4312 not found"},
        {"信息: 没有运行的任务匹配指定标准。\r\n", "", "process 4312 not found"},
        {"   \r\n", "", "process 4312 not found"},
        {"plain.exe,4312,Console", "plain.exe", ""},
        {"\"\",\"4312\"", "", "process 4312 not found"},
    };
    for (const auto& c : cases) {
        auto got = parseTasklistImageName(c.output, 4312);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.output << ": " << got.error().message();
            EXPECT_EQ(*got, c.name);
        } else {
            ASSERT_FALSE(got) << c.output;
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
}

// Both the "not found" and the "No Instance(s)" texts, in either language, count as gone. An
// access-denied failure does not.
TEST(PortToolOutput, TaskkillProcessGone) {
    struct Case {
        const char* output;
        bool gone;
    } cases[] = {
        {"ERROR: The process \"4312\" not found.\r\n", true},
        {"ERROR: No Instance(s) Available.\r\n", true},
        {"错误: 没有找到进程 \"4312\"。\r\n", true},
        {"错误: 找不到进程 \"4312\"。\r\n", true},
        {"ERROR: The process with PID 4312 could not be terminated.\r\nReason: Access is denied.\r\n", false},
        {"错误: 无法终止 PID 为 4312 的进程。\r\n原因: 拒绝访问。\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(taskkillSaysProcessGone(c.output), c.gone) << c.output;
}

// Own names are matched on the file name alone, after trimming and ignoring case, even under a
// full path. A missing ".exe", an extra suffix, an empty name, or a trailing part after a
// backslash makes the name foreign.
TEST(PortReclaimTexts, OwnNames) {
    for (const char* n : {"sing-box.exe", "  SING-BOX.EXE ", "C:\\Program Files\\Ovrin\\OvrinWin7.exe", "ovrin.exe",
                          "ovrin-tun.exe", "/opt/ovrin/ovrin.exe"})
        EXPECT_TRUE(isOvrinProcessName(n)) << n;
    for (const char* n : {"clash.exe", "sing-box", "ovrinwin7.exe.bak", "", "sing-box.exe\\x"})
        EXPECT_FALSE(isOvrinProcessName(n)) << n;
}

TEST(PortReclaimTexts, English) {
    PortOccupant o{9090, 5120, "clash.exe"};
    EXPECT_EQ(o.line(), "• \"clash.exe\" (PID 5120) — port 9090");
    // A name that is only blank is shown as "unknown program".
    EXPECT_EQ((PortOccupant{7890, 9, "  "}).displayName(), "unknown program");

    // The notice is empty when nothing was freed. One occupant gives a single sentence, and
    // several give a semicolon-separated list.
    EXPECT_EQ(formatPortReclaimNotice({}), "");
    EXPECT_EQ(formatPortReclaimNotice({{7890, 4312, "sing-box.exe"}}), "Freed port 7890 from \"sing-box.exe\" (PID 4312).");
    EXPECT_EQ(formatPortReclaimNotice({{7890, 1, "a.exe"}, {9090, 2, ""}}),
              "Freed local ports: a.exe (PID 1) port 7890; unknown program (PID 2) port 9090");

    // With an empty holder and pid 0, the "(PID …)" part is left out and the unknown-program
    // wording is used instead.
    EXPECT_EQ((PortBusyError{7890, "", 0}.message()),
              "Port 7890 is already in use by \"unknown program\", so Ovrin cannot start the proxy core.\n\n"
              "Quit Clash, v2rayN, or other proxy software first, or change their local port.\n\n"
              "If you see access denied, a locked file, or Ovrin will not open: check 360 Security (or similar) "
              "— add Ovrin.exe to the trust list, or quit 360 and try again.");
    EXPECT_TRUE((PortBusyError{9090, "clash.exe", 77}.message().starts_with(
        "Port 9090 is already in use by \"clash.exe\" (PID 77), so Ovrin cannot start the proxy core.")));
    EXPECT_EQ(MakePortBusyError({9090, "clash.exe", 77}).message(), (PortBusyError{9090, "clash.exe", 77}.message()));

    // The dialog lists each occupant's line() in the given order.
    PortReclaimNeedConfirmError confirm{{o, {7890, 6, "v2rayN.exe"}}};
    EXPECT_EQ(confirm.DialogMessage(),
              "Another proxy program is using a port Ovrin needs:\n\n"
              "• \"clash.exe\" (PID 5120) — port 9090\n• \"v2rayN.exe\" (PID 6) — port 7890\n\n"
              "Ovrin must stop these processes to connect. If you no longer need that software, uninstall or remove "
              "it in Settings → Apps.\n\nStop the listed processes and connect?");
    EXPECT_EQ(MakePortReclaimNeedConfirmError(confirm).message(), confirm.DialogMessage());

    // The cause's text follows the advice after a blank line. Once the cause is reset, the message
    // ends with the advice sentence.
    PortKillFailedError killed{o, Error::New("taskkill.exe: exit status 1")};
    EXPECT_EQ(killed.DialogMessage(),
              "Could not stop the process holding the port:\n\n• \"clash.exe\" (PID 5120) — port 9090\n\n"
              "Try running Ovrin as administrator, or end the process manually in Task Manager, then connect "
              "again.\n\ntaskkill.exe: exit status 1");
    killed.Cause.reset();
    EXPECT_TRUE(killed.DialogMessage().ends_with("then connect again."));
}

// Listeners, names and kills in memory, with a clock that moves only when
// the reclaim sleeps.
class FakeTools : public PortTools {
public:
    // The pid that selfPID() reports as the running process.
    long self = 100;
    std::map<int, long> listeners;          // port -> pid
    std::map<long, std::string> names;      // pid -> image name
    // Kills of these pids fail with the stored error, and the pid keeps its ports.
    std::map<long, Error> refuseKill;       // pid -> error
    std::vector<long> killed;
    int tasklistCalls = 0;
    int netstatCalls = 0;
    // Runs after each sleep, so a test can change the ports over time.
    std::function<void(FakeTools&)> onSleep;
    // Starts at the zero time point, so after a test the clock equals the total time slept.
    SteadyTime clock{};

    long selfPID() override { return self; }
    // Fails the test if reclaim asks about any host but loopback.
    Result<long> pidListeningOnTCP(std::string_view host, int port) override {
        EXPECT_EQ(host, "127.0.0.1");
        ++netstatCalls;
        auto it = listeners.find(port);
        // 0 means the port has no listener.
        return it == listeners.end() ? 0L : it->second;
    }
    Result<std::string> processImageName(long pid) override {
        ++tasklistCalls;
        auto it = names.find(pid);
        if (it == names.end()) return Fail(Format("process %d not found", pid));
        return it->second;
    }
    Status killOSProcess(long pid) override {
        if (auto it = refuseKill.find(pid); it != refuseKill.end()) return Fail(it->second);
        killed.push_back(pid);
        // A kill frees every port of that pid, as ending a real process would.
        std::erase_if(listeners, [&](const auto& kv) { return kv.second == pid; });
        return {};
    }
    bool portListening(std::string_view, int port) override { return listeners.contains(port); }
    SteadyTime now() override { return clock; }
    // Sleeping moves the clock forward and then runs the hook. Waits therefore end at once, and
    // their length can be read from the clock.
    void sleep(Duration d) override {
        clock += d;
        if (onSleep) onSleep(*this);
    }
};

TEST(PortReclaim, FreePortsNeedNoOwnerLookups) {
    FakeTools tools;
    // With no listeners, the notice is empty and no owner is ever looked up.
    auto notice = reclaimPortsForStart({}, tools);
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, "");
    EXPECT_EQ(tools.netstatCalls, 0);
    EXPECT_EQ(tools.tasklistCalls, 0);
}

TEST(PortReclaim, StrayCoreIsEndedWithoutAskingAndListedOnceForBothPorts) {
    // One stray core holds both ports. It is killed once, and the notice names only the first
    // port, 7890.
    FakeTools tools;
    tools.listeners = {{7890, 4312}, {9090, 4312}};
    tools.names[4312] = "sing-box.exe";
    auto notice = reclaimPortsForStart({}, tools);
    ASSERT_TRUE(notice) << notice.error().message();
    EXPECT_EQ(*notice, "Freed port 7890 from \"sing-box.exe\" (PID 4312).");
    EXPECT_EQ(tools.killed, std::vector<long>{4312});
}

TEST(PortReclaim, ForeignOccupantNeedsConsent) {
    FakeTools tools;
    tools.listeners = {{9090, 5120}};
    tools.names[5120] = "clash.exe";
    // Without consent, a foreign holder yields a confirmation error listing it, and nothing is
    // killed.
    auto refused = reclaimPortsForStart({}, tools);
    ASSERT_FALSE(refused);
    const auto* confirm = refused.error().as<PortReclaimNeedConfirmError>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->Occupants, (std::vector<PortOccupant>{{9090, 5120, "clash.exe"}}));
    EXPECT_TRUE(tools.killed.empty());

    // ensurePortsFreeForStart never kills. It reports the holder as PortBusyError.
    auto ensured = ensurePortsFreeForStart(tools);
    ASSERT_FALSE(ensured);
    const auto* busy = ensured.error().as<PortBusyError>();
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->Port, 9090);
    EXPECT_EQ(busy->Holder, "clash.exe");
    EXPECT_EQ(busy->PID, 5120);

    // Passing the shown occupants back as consent lets the holder be ended and named in the
    // notice.
    auto allowed = reclaimPortsForStart(confirm->Occupants, tools);
    ASSERT_TRUE(allowed) << allowed.error().message();
    EXPECT_EQ(*allowed, "Freed port 9090 from \"clash.exe\" (PID 5120).");
    EXPECT_EQ(tools.killed, std::vector<long>{5120});
}

TEST(PortReclaim, ConsentCoversOnlyTheHoldersTheUserWasShown) {
    const std::vector<PortOccupant> shown{{9090, 5120, "clash.exe"}};
    struct Case {
        const char* name;
        std::map<int, long> listeners;
        std::map<long, std::string> names;
        std::vector<long> killed;           // what the consented attempt ends
        std::vector<PortOccupant> askedNow;  // the new prompt, when one is needed
    } cases[] = {
        {"the same holder", {{9090, 5120}}, {{5120, "clash.exe"}}, {5120}, {}},
        {"the same process on the other port too", {{7890, 5120}, {9090, 5120}}, {{5120, "clash.exe"}}, {5120}, {}},
        {"another process under the shown id", {{9090, 5120}}, {{5120, "v2rayN.exe"}}, {},
         {{9090, 5120, "v2rayN.exe"}}},
        {"a new holder beside the shown one", {{7890, 6000}, {9090, 5120}}, {{5120, "clash.exe"}, {6000, "nekoray.exe"}},
         {}, {{7890, 6000, "nekoray.exe"}, {9090, 5120, "clash.exe"}}},
        {"a stray core beside the shown one", {{7890, 4312}, {9090, 5120}}, {{5120, "clash.exe"}, {4312, "sing-box.exe"}},
         {4312, 5120}, {}},
    };
    // The cases show how consent works. It covers a pid only while the pid still has the shown
    // name, and it extends to that pid's other ports. A new or renamed foreign holder means
    // nothing foreign is killed. A prompt is then raised for every foreign holder, sorted by port,
    // including the one already shown. Stray own cores are killed first, then consented foreign
    // ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        tools.listeners = c.listeners;
        tools.names = c.names;
        auto r = reclaimPortsForStart(shown, tools);
        EXPECT_EQ(tools.killed, c.killed);
        if (c.askedNow.empty()) {
            EXPECT_TRUE(r) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r);
        const auto* confirm = r.error().as<PortReclaimNeedConfirmError>();
        ASSERT_NE(confirm, nullptr) << r.error().message();
        EXPECT_EQ(confirm->Occupants, c.askedNow);
    }
}

TEST(PortReclaim, OwnIsEndedAndOnlyTheForeignOneIsAskedFor) {
    FakeTools tools;
    // The own process at 11 is killed before the prompt. Port 9090 stays held, so the whole 2 s
    // wait runs before the prompt for 22.
    tools.listeners = {{7890, 11}, {9090, 22}};
    tools.names = {{11, "OvrinWin7.exe"}, {22, "v2rayN.exe"}};
    auto r = reclaimPortsForStart({}, tools);
    ASSERT_FALSE(r);
    const auto* confirm = r.error().as<PortReclaimNeedConfirmError>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->Occupants, (std::vector<PortOccupant>{{9090, 22, "v2rayN.exe"}}));
    EXPECT_EQ(tools.killed, std::vector<long>{11});
    // It waited for the ports (up to 2 s) before looking again.
    EXPECT_EQ(tools.clock, SteadyTime{} + 2s);
}

TEST(PortReclaim, RefusedKillStopsWithTheCause) {
    FakeTools tools;
    tools.listeners = {{7890, 11}, {9090, 12}};
    // Pid 12 is an own name too, but the refused kill of 11 ends the attempt with that error
    // before 12 is tried.
    tools.names = {{11, "sing-box.exe"}, {12, "ovrin.exe"}};
    tools.refuseKill.emplace(11, Error::New("taskkill.exe: exit status 1"));
    auto r = reclaimPortsForStart({}, tools);
    ASSERT_FALSE(r);
    const auto* failed = r.error().as<PortKillFailedError>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->Occupant, (PortOccupant{7890, 11, "sing-box.exe"}));
    EXPECT_TRUE(r.error().message().ends_with("\n\ntaskkill.exe: exit status 1"));
    EXPECT_TRUE(tools.killed.empty());
}

// A killer that leaves the port to another program at once.
class RetakingTools : public FakeTools {
public:
    // Right after the kill, another process takes 7890 again.
    Status killOSProcess(long pid) override {
        auto st = FakeTools::killOSProcess(pid);
        listeners[7890] = 33;
        return st;
    }
};

TEST(PortReclaim, PortRetakenWithinTheWaitGivesPortBusy) {
    RetakingTools tools;
    tools.listeners = {{7890, 11}};
    tools.names = {{11, "sing-box.exe"}, {33, "clash.exe"}};
    auto r = reclaimPortsForStart({}, tools);
    ASSERT_FALSE(r);
    const auto* busy = r.error().as<PortBusyError>();
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(*busy, (PortBusyError{7890, "clash.exe", 33}));
    // The retaken port is only reported after a full 3 s wait, and the error names the new holder,
    // 33.
    EXPECT_EQ(tools.clock, SteadyTime{} + 3s);  // it waited the full 3 s first
}

TEST(PortReclaim, OwnProcessThatKeepsItsPortGivesPortBusy) {
    FakeTools tools;
    // The running process itself holds 9090. It is not ended, and after 2 s it is reported as busy
    // under its own name.
    tools.listeners = {{9090, tools.self}};
    tools.names[tools.self] = "OvrinWin7.exe";
    auto r = reclaimPortsForStart({}, tools);
    ASSERT_FALSE(r);
    const auto* busy = r.error().as<PortBusyError>();
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(*busy, (PortBusyError{9090, "OvrinWin7.exe", tools.self}));
    EXPECT_EQ(tools.clock, SteadyTime{} + 2s);

    // Released within the 2 s: fine, and nothing to end.
    tools.clock = {};
    // Once the clock reaches 500 ms the port is freed, so the second attempt succeeds with an
    // empty notice.
    tools.onSleep = [](FakeTools& t) {
        if (t.clock >= SteadyTime{} + 500ms) t.listeners.clear();
    };
    auto ok = reclaimPortsForStart({}, tools);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, "");
}

TEST(PortReclaim, HolderThatVanishesBeforeTheNameLookupFailsTheAttempt) {
    FakeTools tools;
    tools.listeners = {{7890, 55}};
    // The holder has no name to look up, so the lookup error is returned unchanged and nothing is
    // killed.
    auto r = reclaimPortsForStart({}, tools);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "process 55 not found");
}

}  // namespace
}  // namespace ovrin::session
