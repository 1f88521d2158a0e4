// The Win32 widget layer on a real (Wine) display: dialog buttons, the size
// lock, hover tracking across neighbours, the table's row texts, the
// queue to the window thread and the handle its message loops wait on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ui/geometry.h"
#include "ui/win32/app_icon.h"
#include "ui/win32/dialog.h"
#include "ui/win32/painting.h"
#include "ui/win32/tray.h"
#include "ui/win32/widgets.h"

namespace ovrin::ui::win {
namespace {

// Delivers whatever is queued for this thread's windows.
void pump() {
    MSG msg;
    // Only messages already queued are handled and this never blocks, so tests call it after
    // DestroyWindow to flush the destroy messages.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Each test starts the toolkit and gets a fresh 492 by 510 horizontal root box, which its windows
// lay out.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initToolkit().has_value());
        root = makeBox(Arrange::HBox, Margins::all(5));
        root->setFixedSize(492, 510);
    }
    // A table 280 wide in `w`, over `model`.
    TableView* addTable(Window& w, TableModel& model, std::vector<TableColumn> columns, int rowHeight, int height) {
        // Each call adds another fixed node to the shared root, so tables and widgets in one test
        // sit side by side in the HBox.
        auto node = std::make_shared<LayoutNode>();
        node->setFixedSize(280, height);
        root->add(node);
        return w.add(std::make_unique<TableView>(&model, std::move(columns), rowHeight), node);
    }
    std::shared_ptr<LayoutNode> root;
};

TEST_F(WindowTest, DialogButtonsSizeByLabelAndIgnorePressesWhileDisabled) {
    Window owner("owner", root);
    ASSERT_TRUE(owner.createWindow().has_value());
    auto body = makeBox(Arrange::HBox, Margins::all(12), 8);
    Window dialog("dialog", body, &owner);
    int clicks[3] = {0, 0, 0};
    ovrinDialogButton quit{.label = "退出", .primary = true, .onClick = [&] { ++clicks[0]; }};
    ovrinDialogButton longOne{.label = std::string(30, 'x'), .onClick = [&] { ++clicks[1]; }};
    ovrinDialogButton danger{.label = "Remove", .danger = true, .onClick = [&] { ++clicks[2]; }};
    // The buttons are declared into the layout before the dialog's window exists and wired only
    // after createWindow, the order this test keeps.
    quit.declare(dialog, *body);
    longOne.declare(dialog, *body);
    danger.declare(dialog, *body);
    ASSERT_TRUE(dialog.createWindow().has_value());
    quit.Wire();
    longOne.Wire();
    danger.Wire();
    int dpi = dialog.dpi();
    // Widths follow the label: the short label gets 76 units and the 30-character one 300, with
    // height 28, all scaled by the dialog's DPI.
    EXPECT_EQ(quit.cw->clientRect().w, scaleForDPI(76, dpi));
    EXPECT_EQ(longOne.cw->clientRect().w, scaleForDPI(300, dpi));
    EXPECT_EQ(quit.cw->clientRect().h, scaleForDPI(28, dpi));

    auto press = [](ovrinDialogButton& b) {
        // A click is a press and a release sent straight to the button's window. SendMessageW runs
        // the handler before it returns, so the counts can be checked at once.
        SendMessageW(b.cw->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        SendMessageW(b.cw->hwnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    };
    press(quit);
    press(longOne);
    EXPECT_EQ(clicks[0], 1);
    EXPECT_EQ(clicks[1], 1);
    quit.SetEnabled(false);
    longOne.SetEnabled(false);
    press(quit);
    press(longOne);
    EXPECT_EQ(clicks[0], 1) << "a disabled primary button ignores presses";
    EXPECT_EQ(clicks[1], 1) << "a disabled plain button ignores presses";
    // The ignored press leaves no pressed state behind either.
    EXPECT_FALSE(quit.pressed);
    // A disabled dialog disables its buttons too.
    EnableWindow(dialog.hwnd, FALSE);
    // The danger button stays enabled itself; only the dialog window is disabled.
    press(danger);
    EXPECT_EQ(clicks[2], 0);
    EnableWindow(dialog.hwnd, TRUE);
    press(danger);
    EXPECT_EQ(clicks[2], 1);
    // Destroying the owner also destroys the dialog it owns.
    DestroyWindow(owner.hwnd);
    pump();
}

// The dialog field is 26 units tall and its single text line sits in the
// middle, also after the layout resizes it; the text itself is untouched.
TEST_F(WindowTest, DialogLineEditCentresItsLine) {
    auto body = makeBox(Arrange::VBox, Margins::all(12), 8);
    body->setFixedSize(300, 80);
    Window w("edit", body);
    auto node = std::make_shared<LayoutNode>();
    body->add(node);
    auto* edit = w.add(std::make_unique<LineEdit>(), node);
    ASSERT_TRUE(w.createWindow().has_value());
    // The dialog style is applied after the window exists, and a layout pass is requested so the
    // resized field is measured as laid out.
    applyOvrinDialogLineEdit(*edit);
    w.requestLayout();
    w.show();
    pump();
    RECT wr, cr;
    GetWindowRect(edit->hwnd, &wr);
    GetClientRect(edit->hwnd, &cr);
    POINT origin{0, 0};
    ClientToScreen(edit->hwnd, &origin);
    int height = wr.bottom - wr.top;
    // above is the distance from the window top to the client top, and below is what remains under
    // the client area. For a centred line the two differ by at most a pixel.
    int above = origin.y - wr.top, below = height - above - cr.bottom;
    EXPECT_EQ(height, scaleForDPI(26, w.dpi()));
    EXPECT_GT(above, 0);
    EXPECT_LE(std::abs(above - below), 1) << above << " above, " << below << " below";
    // Client width equals window width, so the field has no horizontal frame.
    EXPECT_EQ(cr.right, wr.right - wr.left);
    edit->setText("https://例子.测试/订阅");
    // Non-ASCII text round-trips unchanged.
    EXPECT_EQ(edit->text(), "https://例子.测试/订阅");
    DestroyWindow(w.hwnd);
    pump();
}

TEST_F(WindowTest, AMultiLineFieldTakesAPastedTextWholeAndHasItsOwnBackground) {
    auto body = makeBox(Arrange::VBox, Margins::all(12), 8);
    body->setFixedSize(360, 80);
    Window w("field", body);
    auto node = std::make_shared<LayoutNode>();
    // Only one line high, so the case below would cut a second line if the field refused it.
    node->setFixedSize(300, 20);  // one line high, as in the import dialog
    body->add(node);
    auto field = std::make_unique<LineEdit>();
    field->multiLine = true;
    field->background = colorSoftAccentFill;
    auto* edit = w.add(std::move(field), node);
    ASSERT_TRUE(w.createWindow().has_value());
    w.requestLayout();
    w.show();
    pump();
    std::vector<std::string> seen;
    edit->onTextChanged = [&] { seen.push_back(edit->text()); };
    // A paste of two lines into a field one line high: a field that does not
    // scroll vertically refuses the second line, and the text is cut.
    SendMessageW(edit->hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"https://a.example/sub/abc\r\n(copied)"));
    // The whole two-line text is present, CR LF included.
    EXPECT_EQ(edit->text(), "https://a.example/sub/abc\r\n(copied)");
    ASSERT_FALSE(seen.empty()) << "no change event";
    // The last change event already sees the final text.
    EXPECT_EQ(seen.back(), edit->text());

    HDC dc = GetDC(edit->hwnd);
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(w.hwnd, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit->hwnd)));
    // This compares handles, so it holds only if solidBrush gives back the same brush for the same
    // colour.
    EXPECT_EQ(brush, solidBrush(colorSoftAccentFill));
    EXPECT_EQ(GetBkColor(dc), colorRef(colorSoftAccentFill));
    ReleaseDC(edit->hwnd, dc);
    DestroyWindow(w.hwnd);
    pump();
}

TEST_F(WindowTest, SizeLockHoldsTheClientArea) {
    Window w("lock", root);
    ASSERT_TRUE(w.createWindow().has_value());
    lockOvrinMainWindowSize(w, 492, 510);
    // Both a resize to 900 by 300 and a maximise command are tried before measuring.
    SetWindowPos(w.hwnd, nullptr, 0, 0, 900, 300, SWP_NOMOVE | SWP_NOZORDER);
    SendMessageW(w.hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    RECT rc;
    GetClientRect(w.hwnd, &rc);
    // The client area stays at 492 by 510 scaled by DPI, whatever was asked.
    EXPECT_EQ(rc.right, scaleForDPI(492, w.dpi()));
    EXPECT_EQ(rc.bottom, scaleForDPI(510, w.dpi()));
    DestroyWindow(w.hwnd);
    pump();
}

// A table's rows answer with their texts, as a screen reader asks for them.
TEST_F(WindowTest, TableRowsAnswerTheirTextsFromTheModel) {
    struct Model : TableModel {
        int RowCount() const override { return 2; }
        std::string Value(int row, int column) const override {
            // Column 0 is always empty, column 1 holds the name and column 2 the latency, the same
            // for both rows.
            return column == 1 ? (row == 0 ? "香港 01" : "Tokyo 02") : column == 2 ? "42 ms" : "";
        }
    } model;
    Window w("table", root);
    auto* table = addTable(w, model, {{"", 22, LVCFMT_CENTER}, {"Node", 175, LVCFMT_LEFT}, {"Ping", 60, LVCFMT_RIGHT}},
                           24, 60);
    ASSERT_TRUE(w.createWindow().has_value());
    auto cell = [&](int row, int column, int room = 64) {
        // Prefilled, so a request the control left unanswered would read "unchanged" instead of
        // empty.
        wchar_t text[64] = L"unchanged";
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        // room is the buffer size in characters passed to the control.
        item.cchTextMax = room;
        SendMessageW(table->hwnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return std::wstring(text);
    };
    EXPECT_EQ(cell(0, 1), L"香港 01");
    EXPECT_EQ(cell(1, 1), L"Tokyo 02");
    EXPECT_EQ(cell(1, 2), L"42 ms");
    // An empty model value still overwrites the prefill with an empty string.
    EXPECT_EQ(cell(0, 0), L"");
    // A room of 4 leaves three characters and the terminator: "Tok".
    EXPECT_EQ(cell(1, 1, 4), L"Tok");  // cut to the caller's room, terminated
    DestroyWindow(w.hwnd);
    pump();
}

// The shell sizes and styles the table again at every list change and
// whenever the window shows: doing so with nothing to change must leave the
// painted table alone, while a real change still takes effect.
TEST_F(WindowTest, TableChromeAndSizesAppliedAgainRepaintNothing) {
    struct Model : TableModel {
        int RowCount() const override { return 3; }
        std::string Value(int, int) const override { return "node"; }
    } model;
    Window w("chrome", root);
    auto* table = addTable(w, model, {{"", 22, LVCFMT_CENTER}, {"Node", 175, LVCFMT_LEFT}}, 36, 120);
    ASSERT_TRUE(w.createWindow().has_value());
    auto applyAll = [&](Color background, std::vector<int> widths) {
        table->applyChrome(background);
        table->setRowHeight(36);
        table->setColumnPixelWidths(widths);
    };
    applyAll(colorWindowBackground, {22, 175});
    w.show();
    // UpdateWindow paints at once, so no invalid region is left before the check.
    UpdateWindow(table->hwnd);
    ASSERT_FALSE(GetUpdateRect(table->hwnd, nullptr, FALSE));

    applyAll(colorWindowBackground, {22, 175});
    // The same colour, height and widths again invalidate nothing.
    EXPECT_FALSE(GetUpdateRect(table->hwnd, nullptr, FALSE));
    HWND header = ListView_GetHeader(table->hwnd);
    ASSERT_NE(header, nullptr);
    // The header is hidden both as a window and by its style, and the list has no sunken client
    // edge.
    EXPECT_FALSE(IsWindowVisible(header));
    EXPECT_TRUE(GetWindowLongPtrW(header, GWL_STYLE) & HDS_HIDDEN);
    EXPECT_FALSE(GetWindowLongPtrW(table->hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);

    applyAll(colorSelectionFill, {22, 150});
    // A new colour and a narrower name column do invalidate, and both take effect.
    EXPECT_TRUE(GetUpdateRect(table->hwnd, nullptr, FALSE));
    EXPECT_EQ(ListView_GetBkColor(table->hwnd), colorRef(colorSelectionFill));
    EXPECT_EQ(ListView_GetColumnWidth(table->hwnd, 1), 150);
    DestroyWindow(w.hwnd);
    pump();
}

TEST_F(WindowTest, HoverMovesFromOneWidgetToItsNeighbourInOneMove) {
    Window w("hover", root);
    auto leftNode = std::make_shared<LayoutNode>();
    leftNode->setFixedSize(56, 28);
    auto rightNode = std::make_shared<LayoutNode>();
    rightNode->setFixedSize(56, 28);
    root->add(leftNode);
    root->add(rightNode);
    auto* left = w.add(std::make_unique<PaintedWidget>(), leftNode);
    auto* right = w.add(std::make_unique<PaintedWidget>(), rightNode);
    ASSERT_TRUE(w.createWindow().has_value());
    w.show();
    bool leftHover = false, leftPressed = false, rightHover = false, rightPressed = false;
    wireOvrinInteractive(left, &leftHover, &leftPressed);
    wireOvrinInteractive(right, &rightHover, &rightPressed);

    // The real cursor is moved onto the target as well, so the cursor position and the message
    // agree on the widget.
    auto moveOnto = [](PaintedWidget* target) {
        POINT pt{10, 10};
        ClientToScreen(target->hwnd, &pt);
        SetCursorPos(pt.x, pt.y);
        SendMessageW(target->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    };
    moveOnto(left);
    EXPECT_TRUE(leftHover);
    EXPECT_FALSE(rightHover);
    SendMessageW(left->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(leftPressed);
    moveOnto(right);
    // One move onto the neighbour both clears left's hover and sets right's, without a
    // WM_MOUSELEAVE to left first.
    EXPECT_FALSE(leftHover);
    EXPECT_TRUE(rightHover);
    // Leaving the widget clears a press that was never released.
    SendMessageW(left->hwnd, WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(leftPressed);
    DestroyWindow(w.hwnd);
    pump();
}

// The tip windows this thread has made for `owner`, and their texts.
std::vector<std::wstring> tipTextsOf(HWND owner) {
    // Only tooltip-class windows owned by owner count. For each one, TTM_ENUMTOOLSW with index 0
    // reads the first tool's text, and a tip with no tool is listed as "(no tool)".
    struct Found {
        HWND owner;
        std::vector<std::wstring> texts;
    } found{owner, {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM lp) {
            auto* f = reinterpret_cast<Found*>(lp);
            wchar_t cls[64] = {};
            GetClassNameW(h, cls, 64);
            if (std::wstring(cls) != TOOLTIPS_CLASSW || GetWindow(h, GW_OWNER) != f->owner) return TRUE;
            wchar_t text[128] = {};
            TOOLINFOW ti{};
            ti.cbSize = sizeof(ti);
            ti.lpszText = text;
            if (SendMessageW(h, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&ti))) f->texts.push_back(text);
            else f->texts.push_back(L"(no tool)");
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.texts;
}

// A tip is a window of its own: it is made when the pointer first comes over
// the widget, with the text set last, and follows later changes.
TEST_F(WindowTest, ATooltipIsMadeOnTheFirstHoverWithItsLatestText) {
    Window w("tips", root);
    auto node = std::make_shared<LayoutNode>();
    node->setFixedSize(120, 20);
    root->add(node);
    auto* label = w.add(std::make_unique<Label>("notice", faceSegoe, 9, false, DT_LEFT), node);
    // No tip window can exist yet; later texts replace this one.
    label->setTooltip("before the window");
    ASSERT_TRUE(w.createWindow().has_value());
    w.show();
    label->setTooltip("first");
    label->setTooltip("the whole notice");
    // Setting texts on a shown window still makes no tip window before the first hover.
    EXPECT_TRUE(tipTextsOf(w.hwnd).empty());

    // The first hover makes the tip with the text set last.
    SendMessageW(label->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(tipTextsOf(w.hwnd), std::vector<std::wstring>{L"the whole notice"});
    SendMessageW(label->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));
    label->setTooltip("changed");
    // The second move made no second tip, and the later text reached the existing one.
    EXPECT_EQ(tipTextsOf(w.hwnd), std::vector<std::wstring>{L"changed"});
    label->setTooltip("");
    // An empty text removes the tool, but the tip window stays.
    EXPECT_EQ(tipTextsOf(w.hwnd), std::vector<std::wstring>{L"(no tool)"});

    DestroyWindow(w.hwnd);
    pump();
}

TEST_F(WindowTest, PostedWorkRunsOnTheWindowThreadInOrder) {
    Window w("post", root);
    ASSERT_TRUE(w.createWindow().has_value());
    // SetUp and createWindow ran on this thread, so it is the window thread.
    DWORD windowThread = GetCurrentThreadId();
    std::vector<int> order;
    std::vector<DWORD> threads;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(postToWindowThread([&, i] {
                order.push_back(i);
                threads.push_back(GetCurrentThreadId());
            }));
        }
    });
    // Joined before pumping, so all three tasks are queued when the window thread handles them.
    worker.join();
    pump();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Each task ran here, not on the worker that posted it.
    for (DWORD t : threads) EXPECT_EQ(t, windowThread);
    DestroyWindow(w.hwnd);
    pump();
    // Once the window is destroyed and its messages are pumped, posting fails.
    EXPECT_FALSE(postToWindowThread([] {})) << "nothing is posted once the window is gone";
}

TEST_F(WindowTest, TheMessageLoopsServeTheWatchedHandleOnTheWindowThread) {
    Window w("watch", root);
    ASSERT_TRUE(w.createWindow().has_value());
    // An auto-reset event that starts unsignalled.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    DWORD windowThread = GetCurrentThreadId();
    std::vector<DWORD> threads;

    // A modal window's loop: the signal ends the dialog.
    Window dialog("dialog", makeBox(Arrange::VBox, Margins::all(5)), &w);
    ASSERT_TRUE(dialog.createWindow().has_value());
    // Only one callback is watched at a time: the count of 2 below shows that the second
    // watchHandle replaced this one.
    watchHandle(event, [&] {
        threads.push_back(GetCurrentThreadId());
        dialog.done(1);
    });
    // The signal comes from another thread, but runModal serves it on the window thread.
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(dialog.runModal(), 1);
    setter.join();

    // The main loop: a signal set while it handles a message is served
    // once the queue is empty.
    watchHandle(event, [&] {
        threads.push_back(GetCurrentThreadId());
        PostQuitMessage(7);
    });
    // Set from a posted task, that is, while the main loop handles a message. The auto-reset event
    // stays signalled until the loop's wait consumes it.
    postToWindowThread([event] { SetEvent(event); });
    // The callback's PostQuitMessage(7) ends the loop with 7.
    EXPECT_EQ(runMessageLoop(), 7);
    ASSERT_EQ(threads.size(), 2u);
    for (DWORD t : threads) EXPECT_EQ(t, windowThread);

    // Unwatched, a signal runs nothing.
    unwatchHandle();
    SetEvent(event);
    PostQuitMessage(0);
    // Only the quit message ends the loop here, and no callback has added a thread.
    EXPECT_EQ(runMessageLoop(), 0);
    EXPECT_EQ(threads.size(), 2u);
    CloseHandle(event);
    DestroyWindow(dialog.hwnd);
    DestroyWindow(w.hwnd);
    pump();
}

TEST_F(WindowTest, AppIconLoadsFromTheCompiledInPictures) {
    // No file exists at this path, so the icon has to come from the program's built-in pictures.
    auto icon = loadOvrinAppIcon("C:\\nowhere");
    ASSERT_TRUE(icon.has_value()) << icon.error().message();
    EXPECT_NE(*icon, nullptr);
    DestroyIcon(*icon);
}

TEST_F(WindowTest, TrayIconComesAndGoes) {
    auto icon = loadOvrinAppIcon("C:\\nowhere");
    ASSERT_TRUE(icon.has_value());
    TrayIcon tray;
    int clicks = 0;
    tray.onLeftClick = [&] { ++clicks; };
    ASSERT_TRUE(tray.create(*icon, "OvrinWin7").has_value());
    // A hidden top-level window: a message-only one never hears TaskbarCreated.
    HWND window = FindWindowW(L"OvrinTray", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    // Sends the notification the tray window handles, with the mouse event in lParam as the shell
    // sends it; a left-button press counts as one left click.
    SendMessageW(window, WM_APP + 31, 1, WM_LBUTTONDOWN);
    EXPECT_EQ(clicks, 1);
    tray.dispose();
    // dispose removes the icon and destroys its window, so the class lookup finds nothing.
    EXPECT_EQ(FindWindowW(L"OvrinTray", nullptr), nullptr);
    DestroyIcon(*icon);
}

}  // namespace
}  // namespace ovrin::ui::win
