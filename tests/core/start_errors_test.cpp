/*
 * Tests two start-up helpers. formatStartError appends a user hint chosen from the cause's message
 * while keeping the cause reachable through is(); a port-busy error anywhere in the chain comes
 * back unwrapped. waitTCPReady polls a TCP address until it accepts, the deadline passes, or an
 * optional callback reports that the core has exited. Each outcome has its own message prefix, so
 * a closed port and an exited process read differently.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "core/start_errors.h"
#include "net/socket.h"
#include "session/port_reclaim.h"

namespace ovrin::core {
namespace {

using namespace std::chrono_literals;

const std::string kAdminHint =
    "\n\nA common cause is a log file only administrators can write, for example after a previous Run as "
    "administrator. Open Ovrin normally again. If it still fails, check whether security software is locking Ovrin.";
const std::string kInUseHint =
    "\n\nThe file may be in use. Quit other proxy apps and retry. If it still fails, check whether 360 is scanning or "
    "locking Ovrin or its config files.";

// Access-denied and permission-denied texts, including a localised one, get the administrator
// hint. An in-use or "File exists" text gets the in-use hint. Any other text comes back unchanged.
TEST(FormatStartError, AddsTheHintTheCauseCallsFor) {
    struct Case {
        std::string message, want;
    };
    const std::vector<Case> cases = {
        {"open core.log: Access is denied.", "open core.log: Access is denied." + kAdminHint},
        {"open: permission denied", "open: permission denied" + kAdminHint},
        {"打开失败：拒绝访问。", "打开失败：拒绝访问。" + kAdminHint},
        {"rename: The process cannot access the file because it is being used by another process.",
         "rename: The process cannot access the file because it is being used by another process." + kInUseHint},
        {"mkdir: File exists", "mkdir: File exists" + kInUseHint},
        {"something else", "something else"},
    };
    for (const Case& c : cases) {
        Error cause = Error::New(c.message);
        Error got = formatStartError(cause);
        EXPECT_EQ(got.message(), c.want);
        // Even with the hint added, the original error stays in the chain.
        EXPECT_TRUE(got.is(cause)) << c.message;
    }
    // A success Status passes through as success.
    EXPECT_TRUE(formatStartError(Status{}));
}

// Although the busy error is wrapped with extra text, formatStartError returns the busy error's
// own message and type, so callers can still read the PID of the process holding the port.
TEST(FormatStartError, APortBusyErrorComesBackAsItself) {
    Error busy = session::MakePortBusyError({7890, "clash.exe", 77});
    Error wrapped = Errorf("Could not start the proxy core: %w", busy);
    Error got = formatStartError(wrapped);
    EXPECT_TRUE(got.is(busy));
    EXPECT_EQ(got.message(), busy.message());
    ASSERT_NE(got.as<session::PortBusyError>(), nullptr);
    EXPECT_EQ(got.as<session::PortBusyError>()->PID, 77);
}

TEST(WaitTCPReady, TellsAClosedPortFromACoreThatExited) {
    auto listener = net::ListenTCP("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    int port = listener->port();
    // While the listener is open the wait succeeds. Once it is closed, every later connection
    // attempt is refused.
    EXPECT_TRUE(waitTCPReady("127.0.0.1", port, 2s));
    listener->close();

    // Gone before any attempt: no last error to report.
    auto exited = waitTCPReady("127.0.0.1", port, 2s, [] { return false; });
    ASSERT_FALSE(exited);
    EXPECT_EQ(exited.error().message(), Format("The proxy core exited before the port was ready (127.0.0.1:%d)", port));

    int checks = 0;
    // The callback returns true on its first call (1 < 2) and false on its second (2 < 2). At
    // least one refused attempt falls between them, so its error follows ": ".
    auto later = waitTCPReady("127.0.0.1", port, 2s, [&] { return ++checks < 2; });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message().rfind(Format("The proxy core exited before the port was ready (127.0.0.1:%d): ", port), 0), 0u)
        << later.error().message();

    // Without a callback only the deadline ends the wait. The message has a time-out prefix, then
    // the last connection error, then a port-in-use hint.
    auto timedOut = waitTCPReady("127.0.0.1", port, 300ms);
    ASSERT_FALSE(timedOut);
    const std::string& m = timedOut.error().message();
    EXPECT_EQ(m.rfind(Format("Local proxy port 127.0.0.1:%d did not become ready in time: ", port), 0), 0u) << m;
    EXPECT_TRUE(m.ends_with("\n\nIf this keeps happening, check whether the port is already in use.")) << m;

    // An IPv6 host is shown in brackets before the port in the message.
    auto v6 = waitTCPReady("::1", port, 1ms, [] { return false; });
    ASSERT_FALSE(v6);
    EXPECT_NE(v6.error().message().find(Format("([::1]:%d)", port)), std::string::npos);
}

}  // namespace
}  // namespace ovrin::core
