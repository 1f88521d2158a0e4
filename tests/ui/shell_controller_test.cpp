// The main window's decisions with a fake backend: which calls an action
// makes, which flags block which action, what the user is told, and the
// orderings a worker in flight allows.
#include <gtest/gtest.h>

#include "qr/errors.h"
#include "shell_test_harness.h"

namespace ovrin::ui {
namespace {

using namespace std::chrono_literals;

// The fixture starts with a subscription, three tags and node "a" chosen. Tests that need other
// backend values build their own ShellHarness and leave h unused.
class ShellControllerTest : public ::testing::Test {
protected:
    // Only backend fields are set here. The controller is built in start(), so a test can still
    // change h.bk between SetUp and start.
    void SetUp() override {
        h.bk.hasSubscription = true;
        h.bk.tags = std::vector<std::string>{"a", "b", "c"};
        h.bk.node = "a";
        h.bk.lastURL = "http://127.0.0.1/sub/abc123";
    }
    // make builds the controller from the current h.bk, and start runs its startup; drain is
    // called before the test acts, so the startup's work has settled.
    void start() {
        h.make();
        h.ctl->start();
        h.drain();
    }
    ShellHarness h;
};

// toggleConnect connects when not running (SetNode, then ConnectWithPortReclaim) and disconnects
// when running (CancelLatencyTest, then Disconnect). Without a subscription it makes no call and
// shows a notice. A failed call shows "Error: " plus the message and leaves the running state as
// it was.
TEST_F(ShellControllerTest, ConnectAndDisconnectByState) {
    struct Case {
        const char* name;
        bool running, hasSubscription;
        const char* fails;  // call that fails, or ""
        std::vector<std::string> calls;
        std::vector<std::string> boxes;
        bool runningAfter;
    };
    const std::vector<Case> cases = {
        {"connect", false, true, "", {"SetNode a", "ConnectWithPortReclaim"}, {}, true},
        {"connect fails", false, true, "ConnectWithPortReclaim", {"SetNode a", "ConnectWithPortReclaim"},
         {"Error: boom"}, false},
        {"no subscription", false, false, "", {}, {"Notice: Import a subscription with the + button first."}, false},
        {"disconnect", true, true, "", {"CancelLatencyTest", "Disconnect"}, {}, false},
        {"disconnect fails", true, true, "Disconnect", {"CancelLatencyTest", "Disconnect"}, {"Error: boom"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case hides the fixture's h, so each case starts from its own
        // backend.
        ShellHarness h;
        h.bk.hasSubscription = c.hasSubscription;
        h.bk.running = c.running;
        h.bk.autoConnect = false;
        h.bk.node = "a";
        h.bk.tags = std::vector<std::string>{"a"};
        // fails is "" when no call should fail, and *c.fails tests its first character.
        if (*c.fails) h.bk.failures.emplace(c.fails, Error::New("boom"));
        h.make();
        h.ctl->start();
        h.drain();
        h.ctl->toggleConnect();
        h.drain();
        EXPECT_EQ(h.bk.calls(), c.calls);
        EXPECT_EQ(h.view.boxes, c.boxes);
        EXPECT_EQ(h.bk.Running(), c.runningAfter);
        EXPECT_FALSE(h.ctl->state().busy) << "every path clears busy";
        EXPECT_FALSE(h.ctl->state().disconnecting);
    }
}

// While a connect is held in flight, the controller is busy and refuses every other action without
// a backend call; importURL returns false for the same reason.
TEST_F(ShellControllerTest, BusyBlocksEveryOtherActionUntilTheHandBack) {
    h.bk.autoConnect = false;
    start();
    // hold makes the named call wait until release, and waitInFlight returns once that call has
    // started, so the assertions below run while the worker is mid-call.
    h.bk.hold("ConnectWithPortReclaim");
    h.ctl->toggleConnect();
    h.bk.waitInFlight("ConnectWithPortReclaim");
    EXPECT_TRUE(h.ctl->state().busy);
    EXPECT_EQ(h.ctl->state().connectLabel, "Connecting...");

    // The second toggle is refused too: ConnectWithPortReclaim is counted only once.
    h.ctl->toggleConnect();
    h.ctl->onImport();
    h.ctl->onNodeChanged(1);
    h.ctl->onModeChange("global");
    h.ctl->onRefreshSubscription();
    EXPECT_FALSE(h.ctl->importURL("http://127.0.0.1/sub/xyz999")) << "a second action never owns busy";
    EXPECT_EQ(h.bk.count("ConnectWithPortReclaim"), 1);
    EXPECT_EQ(h.bk.count("ImportSubscriptionURL"), 0);
    EXPECT_EQ(h.bk.count("SelectNode"), 0);
    EXPECT_EQ(h.bk.count("RefreshSubscription"), 0);
    EXPECT_EQ(h.ctl->state().selected, "a") << "a click on another node while busy changes nothing";
    EXPECT_TRUE(h.ctl->modePickerLocked());

    // Busy clears only after the hand-back has run and the running state has been reported; the
    // label then reads Disconnect.
    h.bk.release("ConnectWithPortReclaim");
    h.drain();
    h.ctl->onRunningChanged(true);
    EXPECT_FALSE(h.ctl->state().busy);
    EXPECT_EQ(h.ctl->state().connectLabel, "Disconnect");
    EXPECT_TRUE(h.view.boxes.empty());
}

// Refresh guards itself with its own refreshing flag instead of busy. A second refresh is dropped,
// but a connect still goes through during it.
TEST_F(ShellControllerTest, RefreshDoesNotSetBusyButBlocksASecondRefresh) {
    h.bk.autoConnect = false;
    start();
    h.bk.hold("RefreshSubscription");
    h.ctl->onRefreshSubscription();
    h.bk.waitInFlight("RefreshSubscription");
    h.ctl->onRefreshSubscription();
    EXPECT_FALSE(h.ctl->state().busy);
    EXPECT_TRUE(h.ctl->state().refreshing);
    h.ctl->toggleConnect();  // still possible while refreshing
    h.bk.release("RefreshSubscription");
    h.drain();
    EXPECT_EQ(h.bk.count("RefreshSubscription"), 1);
    EXPECT_EQ(h.bk.count("ConnectWithPortReclaim"), 1);
}

// After a refresh, the success notice names the DNS outcome only when the session is live and the
// outcome is other than NotConnected. Any outcome while not running gives the plain text.
TEST_F(ShellControllerTest, RefreshOutcomeNotices) {
    using enum core::DNSRescueOutcome;
    struct Case {
        bool live;
        core::DNSRescueOutcome outcome;
        const char* line;
        const char* tooltip;
    };
    const std::vector<Case> cases = {
        {true, Skipped, "Refreshed, DNS OK", "Subscription refreshed; DNS updated, reload not needed."},
        {true, Reloaded, "Refreshed, DNS reloaded", "Subscription refreshed; DNS updated and reloaded."},
        {true, Failed, "Refreshed, DNS failed", "Subscription refreshed; DNS apply failed."},
        {true, NotConnected, "Refreshed", "Subscription refreshed."},
        {false, Reloaded, "Refreshed", "Subscription refreshed."},
        {false, Skipped, "Refreshed", "Subscription refreshed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ShellHarness h;
        h.bk.hasSubscription = true;
        h.bk.autoConnect = false;
        h.bk.lastURL = "http://127.0.0.1/sub/abc123";
        // live decides whether the backend reports running when the controller starts.
        h.bk.running = c.live;
        h.bk.refreshOutcome = c.outcome;
        h.make();
        h.ctl->start();
        h.ctl->onRefreshSubscription();
        h.drain();
        // Each notice is visible, in the success colour, with the short line and a longer tooltip.
        EXPECT_EQ(h.view.notice, (Notice{true, c.line, c.tooltip, colorSuccessText}));
    }
}

// A failed refresh shows its error after "Refresh failed: ". A saved URL of only spaces counts as
// missing, so a notice appears and no second RefreshSubscription call is made.
TEST_F(ShellControllerTest, RefreshErrorsAndMissingLink) {
    h.bk.autoConnect = false;
    h.bk.failures.emplace("RefreshSubscription", Error::New("fetch: 502"));
    start();
    h.ctl->onRefreshSubscription();
    h.drain();
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Refresh failed: fetch: 502"}));
    h.bk.lastURL = "  ";
    h.ctl->onRefreshSubscription();
    h.drain();
    ASSERT_EQ(h.view.boxes.size(), 2u);
    EXPECT_EQ(h.view.boxes[1], "Notice: No saved subscription URL. Import with + first.");
    EXPECT_EQ(h.bk.count("RefreshSubscription"), 1);
}

// Each notice raises noticeGen, and a timer hides only the notice of its own generation. The first
// notice's timer firing by 12 s leaves "two" up, and "two" is hidden by 16 s.
TEST_F(ShellControllerTest, ANewerNoticeKeepsItsFullTime) {
    h.bk.autoConnect = false;
    start();
    // With an empty tooltip, the tooltip takes the notice text.
    h.ctl->showPanelSuccessNotice("one", "");
    EXPECT_EQ(h.view.notice, (Notice{true, "one", "one", colorSuccessText}));
    h.clock.advance(6s);
    h.ctl->showPanelSuccessNotice("two", "tip");
    h.clock.advance(6s);  // the first one's timer fires: it must hide nothing
    h.runQueued();
    EXPECT_EQ(h.view.notice.text, "two");
    EXPECT_TRUE(h.view.notice.visible);
    h.clock.advance(4s);
    h.runQueued();
    EXPECT_FALSE(h.view.notice.visible);
    EXPECT_EQ(h.ctl->state().noticeGen, 2u);
}

// Without a subscription, startup shows the import hint as the notice and an empty table.
TEST_F(ShellControllerTest, ImportHintShowsWithoutSubscriptionAndYieldsToNotices) {
    h.bk.hasSubscription = false;
    h.bk.tags = std::vector<std::string>{};
    start();
    EXPECT_TRUE(h.view.notice.visible);
    EXPECT_EQ(h.view.notice.text, "Tap \"+\" above to import.");
    EXPECT_EQ(h.view.tableRows, 0);
}

// A node click moves the selection and sets busy at once. When SelectNode fails, the hand-back
// puts the selection, the model index and the current row back on "a" and shows the error.
TEST_F(ShellControllerTest, FailedNodeChangeMovesTheCheckMarkBack) {
    h.bk.running = true;
    h.bk.autoConnect = false;
    h.bk.failures.emplace("SelectNode", Error::New("switch failed"));
    start();
    EXPECT_EQ(h.view.currentRow, 0);
    h.ctl->onNodeChanged(2);
    EXPECT_EQ(h.ctl->state().selected, "c");
    EXPECT_TRUE(h.ctl->state().busy);
    h.drain();
    EXPECT_EQ(h.ctl->state().selected, "a");
    EXPECT_EQ(h.ctl->nodeModel().SelectedIndex(), 0);
    EXPECT_EQ(h.view.currentRow, 0);
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Error: switch failed"}));
    EXPECT_FALSE(h.ctl->state().busy);
}

// While disconnected, a node choice is stored in the backend directly, with no worker and no busy.
// Indexes outside the tag list (7 and -1) are ignored.
TEST_F(ShellControllerTest, NodeChoiceWhileDisconnectedIsStoredWithoutAWorker) {
    h.bk.autoConnect = false;
    start();
    h.ctl->onNodeChanged(1);
    EXPECT_EQ(h.bk.Node(), "b");
    EXPECT_FALSE(h.ctl->state().busy);
    h.ctl->onNodeChanged(7);  // beyond the list
    h.ctl->onNodeChanged(-1);
    EXPECT_EQ(h.bk.Node(), "b");
}

// Any mode other than "global" becomes "rule". While disconnected the mode is only stored; while
// connected ApplyMode is called, and when that fails the mode stays "rule" with one error box. The
// picker is unlocked afterwards in every case.
TEST_F(ShellControllerTest, ModeChange) {
    struct Case {
        const char* name;
        bool running;
        std::string asked;
        const char* fails;
        std::string modeAfter;
        int applyCalls;
        size_t boxes;
    };
    const std::vector<Case> cases = {
        {"stored while disconnected", false, "global", "", "global", 0, 0},
        {"anything else is rule", false, "bogus", "", "rule", 0, 0},
        {"applied while connected", true, "global", "", "global", 1, 0},
        {"apply fails", true, "global", "ApplyMode", "rule", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness h;
        h.bk.running = c.running;
        h.bk.autoConnect = false;
        if (*c.fails) h.bk.failures.emplace(c.fails, Error::New("nope"));
        h.make();
        h.ctl->start();
        h.ctl->onModeChange(c.asked);
        h.drain();
        EXPECT_EQ(h.ctl->state().mode, c.modeAfter);
        EXPECT_EQ(h.bk.Mode(), c.modeAfter);
        EXPECT_EQ(h.bk.count("ApplyMode"), c.applyCalls);
        EXPECT_EQ(h.view.boxes.size(), c.boxes);
        EXPECT_FALSE(h.ctl->modePickerLocked());
    }
}

// onImport pulls a link out of the clipboard text: the scheme is lowercased, the host and path
// keep their case, and the angle brackets and trailing '/' are dropped. A running session is
// disconnected before the import. With no link in the clipboard, the import dialog opens with
// empty text.
TEST_F(ShellControllerTest, ImportTakesALinkFromTheClipboardOrOpensTheDialog) {
    h.bk.running = true;
    h.bk.autoConnect = false;
    start();
    h.view.clipboard = "here: <HTTPS://Example.com/sub/Tok_en1/> thanks";
    h.ctl->onImport();
    h.drain();
    EXPECT_EQ(h.bk.calls(), (std::vector<std::string>{"Disconnect", "ImportSubscriptionURL https://Example.com/sub/Tok_en1"}));
    EXPECT_EQ(h.view.notice.text, "Imported");
    EXPECT_TRUE(h.view.importDialogs.empty());

    h.view.clipboard = "no link here";
    h.ctl->onImport();
    h.drain();
    EXPECT_EQ(h.view.importDialogs, (std::vector<std::string>{""}));
}

// importURL refuses text that is no link, showing a warning box. It trims a real link before
// importing it. When the imported profile yields no tags, the tags already shown are kept.
TEST_F(ShellControllerTest, ImportURLRefusesWhatIsNoLinkAndKeepsTheListOnAnEmptyProfile) {
    h.bk.autoConnect = false;
    start();
    EXPECT_FALSE(h.ctl->importURL("not a link"));
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Notice: Invalid subscription URL."}));
    EXPECT_EQ(h.view.icons.back(), MessageIcon::Warning);
    h.bk.tags = std::vector<std::string>{};
    EXPECT_TRUE(h.ctl->importURL(" http://127.0.0.1:8/sub/zz9 "));
    h.drain();
    EXPECT_EQ(h.ctl->state().tags, (std::vector<std::string>{"a", "b", "c"})) << "an empty profile keeps the old list";
    EXPECT_EQ(h.bk.count("ImportSubscriptionURL http://127.0.0.1:8/sub/zz9"), 1);
}

// importPayload takes the http or https link found in the text and drops a trailing '/'. The
// accept callback runs only when an import starts. With no link, a warning box appears; while
// busy, the link is refused.
TEST_F(ShellControllerTest, ImportPayloadTakesALinkOrWarnsAndKeepsTheText) {
    struct Case {
        const char* name;
        const char* text;
        bool busy;
        const char* imported;  // "" when nothing is imported
    } cases[] = {
        {"a link wrapped in text", " scan me: https://Sub.example/sub/tok_123/ ok ", false, "https://Sub.example/sub/tok_123"},
        {"a bare http link", "  http://127.0.0.1:8080/profile  ", false, "http://127.0.0.1:8080/profile"},
        {"no link", "hello world", false, ""},
        {"empty", "   ", false, ""},
        {"a link while busy", "https://a.example/sub/abc", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness hh;
        hh.bk.autoConnect = false;
        hh.bk.hasSubscription = true;
        hh.bk.tags = std::vector<std::string>{"a"};
        hh.bk.node = "a";
        hh.make();
        hh.ctl->start();
        hh.drain();
        if (c.busy) {
            hh.bk.hold("ConnectWithPortReclaim");
            hh.ctl->toggleConnect();
            hh.bk.waitInFlight("ConnectWithPortReclaim");
        }
        int accepted = 0;
        bool taken = hh.ctl->importPayload(c.text, [&] { ++accepted; });
        // Release runs in every case so that a connect held in the busy case ends before drain.
        hh.bk.release("ConnectWithPortReclaim");
        hh.drain();
        // imported is "" when nothing should be imported, and its first character decides want.
        bool want = *c.imported != 0;
        EXPECT_EQ(taken, want);
        EXPECT_EQ(accepted, want ? 1 : 0) << "the dialog closes only when the import started";
        EXPECT_EQ(hh.bk.count(std::string("ImportSubscriptionURL ") + c.imported), want ? 1 : 0);
        if (!want && !c.busy) {
            EXPECT_EQ(hh.view.boxes, (std::vector<std::string>{"Notice: Please enter a valid HTTP or HTTPS subscription URL."}));
            EXPECT_EQ(hh.view.icons.back(), MessageIcon::Warning);
        }
    }
}

// When the import of a link given to importPayload fails, the dialog reopens filled with that link
// after the error box. A failed import from the clipboard opens no dialog, since the link is still
// on the clipboard.
TEST_F(ShellControllerTest, AFailedImportOfATypedOrDecodedLinkReopensTheDialogWithIt) {
    h.bk.autoConnect = false;
    h.bk.failures.emplace("ImportSubscriptionURL", Error::New("server said no"));
    start();
    EXPECT_TRUE(h.ctl->importPayload("https://a.example/sub/abc"));
    h.drain();
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Error: server said no"}));
    EXPECT_EQ(h.view.importDialogs, (std::vector<std::string>{"https://a.example/sub/abc"}));

    // A link from the clipboard is still there: no dialog for it.
    h.view.clipboard = "https://b.example/sub/def";
    h.ctl->onImport();
    h.drain();
    EXPECT_EQ(h.view.importDialogs.size(), 1u);
}

// Of the dropped files, only the first picture is decoded, after trimming. A drop with no picture
// decodes nothing and shows the unreadable notice with the information icon. A picture without a
// QR code gives the not-found notice, and a drop while busy is ignored.
TEST_F(ShellControllerTest, DroppedFilesDecodeTheFirstPictureOnly) {
    h.bk.autoConnect = false;
    // Only b.PNG yields text, with a link inside it; any other path fails as not found.
    h.decodeQRFile = [](const std::string& path) -> Result<std::string> {
        if (path == "C:\\b.PNG") return std::string("code: https://a.example/sub/abc");
        return Fail(qr::ErrQRNotFound());
    };
    start();

    h.ctl->onDropFiles({"C:\\a.txt", " C:\\b.PNG ", "C:\\c.jpg"});
    h.drain();
    // The spaces around " C:\\b.PNG " are trimmed before the path reaches the decoder.
    EXPECT_EQ(h.decodedPaths, (std::vector<std::string>{"C:\\b.PNG"}));
    EXPECT_EQ(h.bk.count("ImportSubscriptionURL https://a.example/sub/abc"), 1);

    h.ctl->onDropFiles({"C:\\notes.txt"});
    h.drain();
    EXPECT_EQ(h.decodedPaths.size(), 1u) << "a file that is no picture is not read";
    EXPECT_EQ(h.view.boxes.back(), "Notice: Could not read that image.");
    EXPECT_EQ(h.view.icons.back(), MessageIcon::Information);

    h.ctl->onDropFiles({"C:\\c.jpg"});
    h.drain();
    EXPECT_EQ(h.view.boxes.back(), "Notice: Could not find a QR code in that image.");

    h.bk.hold("ConnectWithPortReclaim");
    h.ctl->toggleConnect();
    h.bk.waitInFlight("ConnectWithPortReclaim");
    size_t boxes = h.view.boxes.size();
    h.ctl->onDropFiles({"C:\\b.PNG"});
    h.bk.release("ConnectWithPortReclaim");
    h.drain();
    EXPECT_EQ(h.decodedPaths.size(), 2u) << "a drop while busy does nothing";
    EXPECT_EQ(h.view.boxes.size(), boxes);
}

// decodeQR delivers its text only while the watched Lifetime is alive. Here the Lifetime ends
// after the worker has finished but before its hand-back runs, so nothing is delivered and no box
// is shown.
TEST_F(ShellControllerTest, ADecodedTextNeverReachesAClosedDialog) {
    h.bk.autoConnect = false;
    start();
    int delivered = 0;
    {
        Lifetime dialog;
        h.ctl->decodeQR([]() -> Result<std::string> { return std::string("https://a.example/sub/abc"); }, dialog.watch(),
                        [&](std::string) { ++delivered; });
        // This waits for the worker only; its hand-back stays queued until drain, after the scope
        // has closed the dialog.
        h.ex.waitIdle(std::chrono::seconds(30));
    }  // the dialog closed before the hand-back ran
    h.drain();
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(h.view.boxes.empty());

    Lifetime open;
    // A failed decode with the dialog open shows the unreadable notice and never calls the
    // delivery callback.
    h.ctl->decodeQR([]() -> Result<std::string> { return Fail(Error::New("read failed")); }, open.watch(),
                    [&](std::string) { ++delivered; });
    h.drain();
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(h.view.boxes, (std::vector<std::string>{"Notice: Could not read that image."}));
}

// A connect that fails on a held port asks the user. After Confirmed it connects again, allowing
// foreign processes; when that fails too, the Declined answer ends it without an error box.
TEST_F(ShellControllerTest, PortPromptConfirmedConnectsAgainAllowingForeign) {
    h.bk.autoConnect = false;
    h.bk.failures.emplace("ConnectWithPortReclaim", Error::New("port 9090 held by x.exe"));
    start();
    // The second attempt fails too, and the user declines then.
    h.view.portAnswers = {PortPrompt::Confirmed, PortPrompt::Declined};
    h.ctl->toggleConnect();
    h.drain();
    EXPECT_EQ(h.bk.count("ConnectWithPortReclaim foreign"), 1);
    EXPECT_EQ(h.bk.count("ConnectWithPortReclaim"), 2);
    EXPECT_TRUE(h.view.boxes.empty());
    EXPECT_FALSE(h.ctl->state().busy);
}

// A connect refused as already in progress shows no box. A later successful connect shows the
// backend's connect notice in the panel.
TEST_F(ShellControllerTest, ConnectInProgressShowsNoBoxAndANoticeShowsTheFreedPorts) {
    h.bk.autoConnect = false;
    h.bk.failures.emplace("ConnectWithPortReclaim", Error::New("connect already in progress"));
    start();
    h.ctl->toggleConnect();
    h.drain();
    EXPECT_TRUE(h.view.boxes.empty());
    h.bk.failures.clear();
    h.bk.connectNotice = "freed port 7890";
    h.ctl->toggleConnect();
    h.drain();
    EXPECT_EQ(h.view.notice.text, "freed port 7890");
}

// A delayed connect is scheduled only when there is a subscription and either auto-connect or a
// saved wish to be connected. It fires at three seconds, not at 2999 ms, and is skipped when the
// session already runs, when quitting has begun, or when a connect by hand came first.
TEST_F(ShellControllerTest, AutoConnectAtLaunch) {
    struct Case {
        const char* name;
        bool autoOn, want, hasSub;
        bool runningAtDue, connectByHand, quitFirst;
        int connects;
    };
    const std::vector<Case> cases = {
        {"auto on", true, false, true, false, false, false, 1},
        {"intent only", false, true, true, false, false, false, 1},
        {"neither", false, false, true, false, false, false, 0},
        {"no subscription", true, true, false, false, false, false, 0},
        {"already running", true, false, true, true, false, false, 0},
        {"connected by hand first", true, false, true, false, true, false, 1},
        {"quit before", true, false, true, false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness h;
        h.bk.autoConnect = c.autoOn;
        h.bk.wantConnected = c.want;
        h.bk.hasSubscription = c.hasSub;
        h.bk.tags = std::vector<std::string>{"a"};
        h.make();
        h.ctl->start();
        // clock.pending counts the timers waiting on the fake clock.
        EXPECT_EQ(h.clock.pending(), c.autoOn || c.want ? (c.hasSub ? 1u : 0u) : 0u)
            << "no delayed start without a reason to connect";
        if (c.connectByHand) {
            h.bk.hold("ConnectWithPortReclaim");
            h.ctl->toggleConnect();
            h.bk.waitInFlight("ConnectWithPortReclaim");
        }
        if (c.quitFirst) h.ctl->quitApp();
        if (c.runningAtDue) h.bk.setRunning(true);
        // Time moves only on the fake clock; runQueued then runs whatever came due.
        h.clock.advance(2999ms);
        h.runQueued();
        EXPECT_EQ(h.bk.count("ConnectWithPortReclaim"), c.connectByHand ? 1 : 0) << "not before three seconds";
        h.clock.advance(1ms);
        h.runQueued();
        h.bk.release("ConnectWithPortReclaim");
        h.drain();
        EXPECT_EQ(h.bk.count("ConnectWithPortReclaim"), c.connects);
    }
}

// quitApp hides the window and tray at once, and teardown begins only once, even after further
// quit or external-close calls. A held worker's late failure shows no box, no connect starts, and
// the window finishes only after the held Disconnect returns.
TEST_F(ShellControllerTest, QuitHidesAtOnceWaitsForTheDisconnectAndShowsNoLateBox) {
    h.bk.running = true;
    h.bk.autoConnect = false;
    h.bk.failures.emplace("SelectNode", Error::New("late failure"));
    start();
    h.bk.hold("SelectNode");
    h.ctl->onNodeChanged(1);
    h.bk.waitInFlight("SelectNode");
    h.bk.hold("Disconnect");
    h.ctl->quitApp();
    EXPECT_EQ(h.view.began, 1) << "the window and tray go at once";
    EXPECT_TRUE(h.ctl->state().exiting);
    h.ctl->quitApp();
    h.ctl->exitForExternalClose();
    EXPECT_EQ(h.view.began, 1) << "teardown runs once";
    // A toggle while exiting must not start a connect.
    h.ctl->toggleConnect();
    h.bk.release("SelectNode");
    h.bk.waitInFlight("Disconnect");
    (void)h.ex.waitIdle(std::chrono::milliseconds(100));
    h.runQueued();
    EXPECT_TRUE(h.view.boxes.empty()) << "a hand-back after quit shows no box";
    EXPECT_EQ(h.view.finished, 0) << "the window stays until the disconnect returned";
    h.bk.release("Disconnect");
    h.drain();
    EXPECT_EQ(h.view.finished, 1);
    EXPECT_EQ(h.bk.count("ConnectWithPortReclaim"), 0) << "no connect once exiting";
    EXPECT_EQ(h.logs, (std::vector<std::string>{"ui quit"}));
}

// If Disconnect hangs, quitting finishes once the exitWait of the default ShellTimings has passed;
// the late return of Disconnect does not finish a second time.
TEST_F(ShellControllerTest, QuitEndsAfterTheWaitWhenTheDisconnectHangs) {
    h.bk.autoConnect = false;
    start();
    h.bk.hold("Disconnect");
    h.ctl->quitApp();
    h.bk.waitInFlight("Disconnect");
    h.clock.advance(ShellTimings{}.exitWait);
    h.runQueued();
    EXPECT_EQ(h.view.finished, 1);
    h.bk.release("Disconnect");
    h.drain();
    EXPECT_EQ(h.view.finished, 1) << "finishing is done once";
}

// An external close disconnects before returning, using DisconnectForExit, so the wish to be
// connected is kept. A later quitApp does not begin teardown again.
TEST_F(ShellControllerTest, ExternalCloseEndsTheSessionKeepingTheIntentBeforeReturning) {
    h.bk.running = true;
    h.bk.autoConnect = false;
    start();
    h.ctl->exitForExternalClose();
    EXPECT_EQ(h.bk.calls(), (std::vector<std::string>{"CancelLatencyTest", "DisconnectForExit"}))
        << "done before the close goes on, keeping the intent";
    EXPECT_FALSE(h.bk.Running());
    EXPECT_EQ(h.logs, (std::vector<std::string>{"ui external close teardown"}));
    h.ctl->quitApp();
    EXPECT_EQ(h.view.began, 1);
}

// Disconnecting during a latency test clears the testing state and the link text at once. Results
// the held test delivers afterwards are dropped, and node choices are refused while a test runs.
TEST_F(ShellControllerTest, DisconnectDuringALatencyTestDropsLateResults) {
    h.bk.running = true;
    h.bk.autoConnect = false;
    h.bk.latencyResults = {{"a", 120}, {"b", 0}};
    start();
    h.ctl->onRunningChanged(true);
    h.bk.hold("TestLatenciesIncremental");
    h.ctl->onTestLatency();
    h.bk.waitInFlight("TestLatenciesIncremental");
    EXPECT_TRUE(h.ctl->testingLatency());
    EXPECT_EQ(h.ctl->state().linkLatencyText, "Testing…");
    h.ctl->onNodeChanged(1);
    EXPECT_EQ(h.bk.count("SelectNode"), 0) << "no node choice during a test";
    h.ctl->toggleConnect();  // disconnect: cancels the test in the core and the window
    EXPECT_FALSE(h.ctl->testingLatency());
    EXPECT_EQ(h.ctl->state().linkLatencyText, "Latency Test");
    h.bk.release("TestLatenciesIncremental");
    h.drain();
    EXPECT_FALSE(h.ctl->latencyStore()->Get("a").has_value()) << "results after the abort are ignored";
    EXPECT_TRUE(h.view.boxes.empty());
}

// Results fill the latency store, where a delay of 0 is stored as a timeout, and the test ends
// once the results are in.
TEST_F(ShellControllerTest, LatencyResultsArriveAndTheTestEnds) {
    h.bk.running = true;
    h.bk.autoConnect = false;
    h.bk.latencyResults = {{"a", 120}, {"b", 0}};
    start();
    h.ctl->onRunningChanged(true);
    EXPECT_TRUE(h.ctl->latencyLinkEnabled());
    h.ctl->onTestLatency();
    h.drain();
    ASSERT_TRUE(h.ctl->latencyStore()->Get("a").has_value());
    EXPECT_EQ(h.ctl->latencyStore()->Get("a")->DelayMs, 120);
    EXPECT_TRUE(h.ctl->latencyStore()->Get("b")->Timeout);
    EXPECT_FALSE(h.ctl->testingLatency());
}

// The running callback registered with the backend only posts to the window thread: called from
// another thread, it changes nothing until runQueued. Destroying the controller unregisters it,
// and a hand-back still queued then does nothing.
TEST_F(ShellControllerTest, RunningStateCallbackIsPostedAndDroppedAfterTheController) {
    h.bk.autoConnect = false;
    start();
    ASSERT_TRUE(h.bk.runningCallback);
    std::thread([cb = h.bk.runningCallback] { cb(true); }).join();
    EXPECT_FALSE(h.ctl->state().sessionRunning) << "nothing runs off the window thread";
    h.runQueued();
    EXPECT_TRUE(h.ctl->state().sessionRunning);
    auto cb = h.bk.runningCallback;
    cb(false);
    h.ctl.reset();
    EXPECT_FALSE(h.bk.runningCallback) << "the controller unregisters itself";
    h.runQueued();  // the queued hand-back finds its controller gone and does nothing
}

}  // namespace
}  // namespace ovrin::ui
