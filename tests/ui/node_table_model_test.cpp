/*
 * Checks the node table model that backs the node list: when it resets or repaints rows, what its
 * name, latency and DNS-hint cells show, and how it reads results from a shared LatencyStore.
 * Change events are recorded as text by EventLog, so each test compares the exact sequence of
 * repaints. Two translators that pick the English or the Chinese text stand in for the language
 * setting. The file also checks LatencyStore under concurrent use, and the shell text helpers for
 * the header, the links, the connect button and the status line.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ui/node_table_model.h"
#include "ui/shell_texts.h"

namespace ovrin::ui {
namespace {

// Each translator returns one of the two texts it is handed, so passing one fixes the language the
// model and the helpers produce.
std::string english(std::string_view en, std::string_view) { return std::string(en); }
std::string chinese(std::string_view, std::string_view zh) { return std::string(zh); }

// Records the model's change events as text.
struct EventLog {
    std::vector<std::string> events;
    void attach(NodeTableModel& m) {
        m.events.rowsReset = [this] { events.push_back("reset"); };
        m.events.rowChanged = [this](int r) { events.push_back("row " + std::to_string(r)); };
        m.events.rowsChanged = [this](int a, int b) {
            events.push_back("rows " + std::to_string(a) + "-" + std::to_string(b));
        };
    }
};

struct ModelFixture : ::testing::Test {
    std::shared_ptr<LatencyStore> store = std::make_shared<LatencyStore>();
    NodeTableModel model{store, english};
    EventLog log;
    void SetUp() override { log.attach(model); }
};

// A repeated list fires no event, and an empty list is ignored so the two rows stay; only the
// change to {"a","c"} resets again.
TEST_F(ModelFixture, SetNodesResetsOnlyOnChangeAndNeverEmpties) {
    model.SetNodes({"a", "b"});
    model.SetNodes({"a", "b"});
    model.SetNodes({});
    EXPECT_EQ(model.RowCount(), 2);
    model.SetNodes({"a", "c"});
    EXPECT_EQ(log.events, (std::vector<std::string>{"reset", "reset"}));
    EXPECT_EQ(model.Value(1, colName), "c");
}

TEST_F(ModelFixture, ValuesOutsideRowsAndOtherColumnsAreEmpty) {
    model.SetNodes({"sub-1 HK 01"});
    // The display id is stored trimmed. The name column then drops the "sub-1 " prefix from the
    // tag.
    model.SetSubscriptionDisplayID(" sub-1 ");
    EXPECT_EQ(model.SubscriptionDisplayID(), "sub-1");
    EXPECT_EQ(model.Value(0, colName), "HK 01");
    // Only the name and latency columns carry text; rows out of range give "" instead of failing.
    for (int col : {colCheck, colFlag, colSpacer}) EXPECT_EQ(model.Value(0, col), "");
    EXPECT_EQ(model.Value(-1, colName), "");
    EXPECT_EQ(model.Value(1, colName), "");
}

// Trace: selecting 0 with no rows fires nothing; SetNodes resets; -5 becomes -1 and repaints rows
// 0-2; selecting 2 repaints once and again-2 does nothing. "x" repaints, while "x " trims to the
// same id and does not. Publishing "b" repaints row 1 alone, and unknown or empty tags fire
// nothing.
TEST_F(ModelFixture, SelectionAndLabelChangesRepaintAllRowsOnce) {
    model.SetSelectedIndex(0);  // no rows yet: nothing to repaint
    model.SetNodes({"a", "b", "c"});
    model.SetSelectedIndex(-5);
    EXPECT_EQ(model.SelectedIndex(), -1);
    model.SetSelectedIndex(2);
    model.SetSelectedIndex(2);
    model.SetSubscriptionDisplayID("x");
    model.SetSubscriptionDisplayID("x ");
    model.PublishLatencyRow("b");
    model.PublishLatencyRow("zz");
    model.PublishLatencyRow("");
    EXPECT_EQ(log.events, (std::vector<std::string>{"reset", "rows 0-2", "rows 0-2", "rows 0-2", "row 1"}));
}

TEST_F(ModelFixture, LatencyCellTextsAndColours) {
    model.SetNodes({"ok", "timeout", "failed", "missing"});
    store->SetNode("ok", {.DelayMs = 123, .Timeout = false});
    store->SetNode("timeout", {.DelayMs = 0, .Timeout = true});
    store->SetNode("failed", {.DelayMs = 0, .Timeout = false});
    const struct {
        int row;
        bool testing;
        const char* text;
        Color color;
    } cases[] = {
        {0, false, "123 ms", colorLatencyGood}, {1, false, "Timeout", colorDanger},
        {2, false, "", colorSecondaryText},     {3, false, "", colorBlack},
        {2, true, "…", colorSecondaryText},     {3, true, "…", colorBlack},
        {1, true, "Timeout", colorDanger},
    };
    // With no test running, a failed result and a missing one both show blank, in different
    // colours; while testing both show "…", but a timeout keeps its text. Value for the latency
    // column always matches the cell text.
    for (const auto& c : cases) {
        model.testingLatency = c.testing;
        LatencyCell cell = model.LatencyCellAt(c.row);
        EXPECT_EQ(cell.text, c.text) << c.row;
        EXPECT_EQ(cell.color, c.color) << c.row;
        EXPECT_EQ(model.Value(c.row, colLatency), c.text);
    }
    NodeTableModel zh(store, chinese);
    zh.SetNodes({"timeout"});
    EXPECT_EQ(zh.Value(0, colLatency), "超时");
    NodeTableModel untranslated(store, nullptr);
    untranslated.SetNodes({"timeout"});
    // With no translator the model falls back to the English text.
    EXPECT_EQ(untranslated.Value(0, colLatency), "Timeout");
}

TEST_F(ModelFixture, ResetDropsResults) {
    store->SetNode("a", {.DelayMs = 5});
    // ResetNodes drops the stored results for the tags it is given.
    store->ResetNodes({"a"});
    EXPECT_FALSE(store->Get("a").has_value());
}

TEST_F(ModelFixture, DNSHintsShownOnlyWhenEnabled) {
    model.SetNodes({"a", "b"});
    // Hints are shown only when the second argument enables them, and then in the reordered form
    // displayDNSHintRight gives; a row with no hint or out of range shows "".
    model.SetDNSHints({{"a", "A 1.2.*.*"}}, false);
    EXPECT_EQ(model.NameCellDNSHint(0), "");
    model.SetDNSHints({{"a", "A 1.2.*.*"}}, true);
    EXPECT_EQ(model.NameCellDNSHint(0), "1.2.*.* A");
    EXPECT_EQ(model.NameCellDNSHint(1), "");
    EXPECT_EQ(model.NameCellDNSHint(7), "");
    log.events.clear();
    // The quiet clear empties the hints without firing any change event.
    model.ClearDNSHintsQuiet();
    EXPECT_EQ(model.NameCellDNSHint(0), "");
    EXPECT_TRUE(log.events.empty());
}

TEST(LatencyStore, ConcurrentWritersAndReaders) {
    LatencyStore store;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // Four writers each write 500 times over the same 20 keys while the main thread reads 2000
        // times. After the join every key must hold a result.
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 500; ++i) store.SetNode("n" + std::to_string(i % 20), {.DelayMs = t * 1000 + i});
        });
    }
    for (int i = 0; i < 2000; ++i) (void)store.Get("n" + std::to_string(i % 20));
    for (auto& w : writers) w.join();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(store.Get("n" + std::to_string(i)).has_value());
}

TEST(ShellTexts, HeaderAndLinksInBothLanguages) {
    // A custom latency label is ignored while testing, falls back to the default when blank or
    // spaces, and is otherwise shown trimmed.
    EXPECT_EQ(nodeCountHeaderText(english, 12), "12 nodes");
    EXPECT_EQ(nodeCountHeaderText(chinese, 12), "12 个节点");
    EXPECT_EQ(nodeCountHeaderText(english, 0), "0 nodes");
    EXPECT_EQ(settingsLinkText(english, ""), "Settings");
    EXPECT_EQ(settingsLinkText(chinese, ""), "设置");
    EXPECT_EQ(latencyLinkText(english, true, "Latency Test"), "Testing…");
    EXPECT_EQ(latencyLinkText(chinese, true, ""), "测试中…");
    EXPECT_EQ(latencyLinkText(english, false, "  "), "Latency Test");
    EXPECT_EQ(latencyLinkText(chinese, false, ""), "测试延迟");
    EXPECT_EQ(latencyLinkText(english, false, " Custom "), "Custom");
}

TEST(ShellTexts, LatencyLinkEnabled) {
    // Of these five combinations of the four flags, only the first and the last enable the link.
    EXPECT_TRUE(latencyLinkEnabled(true, true, false, false));
    EXPECT_FALSE(latencyLinkEnabled(true, true, true, false));
    EXPECT_FALSE(latencyLinkEnabled(true, false, false, false));
    EXPECT_FALSE(latencyLinkEnabled(false, true, false, false));
    EXPECT_TRUE(latencyLinkEnabled(false, false, true, true));
}

TEST(ShellTexts, ConnectChromeAndStatus) {
    const struct {
        bool disconnecting, busy, running;
        const char *en, *zh;
        Color fill;
        const char* status;
        Color statusColor;
    } cases[] = {
        {true, true, true, "Disconnecting...", "断开中…", colorDisabled, "Disconnecting", colorSecondaryText},
        {false, true, false, "Connecting...", "连接中…", colorDisabled, "Connecting", colorSecondaryText},
        {false, true, true, "Connecting...", "连接中…", colorDisabled, "Connecting", colorSecondaryText},
        {false, false, true, "Disconnect", "断开连接", colorConnected, "Connected", colorConnected},
        {false, false, false, "Connect", "连 接", colorAccent, "Not connected", colorSecondaryText},
    };
    // Disconnecting wins over busy, and busy wins over running, whichever way running is set; only
    // an idle state shows Connected or Not connected.
    for (const auto& c : cases) {
        ConnectChrome en = connectChrome(english, c.disconnecting, c.busy, c.running);
        EXPECT_EQ(en.label, c.en);
        EXPECT_EQ(en.fill, c.fill);
        EXPECT_EQ(connectChrome(chinese, c.disconnecting, c.busy, c.running).label, c.zh);
        StatusText st = connectionStatus(english, c.disconnecting, c.busy, c.running);
        EXPECT_EQ(st.text, c.status);
        EXPECT_EQ(st.color, c.statusColor);
    }
    EXPECT_EQ(selectedNodeLabel(english, "", ""), "No Node Selected");
    EXPECT_EQ(selectedNodeLabel(chinese, "", ""), "尚未选择节点");
    // The selected-node label follows the list-label rule: the "s-1" prefix and the username token
    // are both dropped, leaving "JP".
    EXPECT_EQ(selectedNodeLabel(english, "s-1 JP 12pt3m45", "s-1"), "JP");
}

}  // namespace
}  // namespace ovrin::ui
