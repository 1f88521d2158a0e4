// Close origin, the minimise command, the MAC address text and the hover
// tracking's list of widgets.
#include <gtest/gtest.h>

#include <memory>

#include "ui/hover_targets.h"
#include "ui/window_lifecycle.h"

namespace ovrin::ui {
namespace {

TEST(CloseOrigin, ByKeysAndPointer) {
    // For this rectangle the cases pin the close corner at x 412 to 604 and y 42 to 146. One pixel
    // outside any side is not a user close; Alt+F4 is one regardless of rectangle or pointer, and
    // Alt alone is not.
    const ScreenRect win{100, 50, 592, 590};
    struct Case {
        const char* name;
        std::optional<ScreenRect> rect;
        std::optional<ScreenPoint> pointer;
        bool alt, f4, user;
    };
    const std::vector<Case> cases = {
        {"alt+f4", win, ScreenPoint{0, 0}, true, true, true},
        {"alt+f4 without a rectangle", std::nullopt, std::nullopt, true, true, true},
        {"alt alone", win, ScreenPoint{0, 0}, true, false, false},
        {"close box", win, ScreenPoint{580, 60}, false, false, true},
        {"left edge of the corner", win, ScreenPoint{412, 42}, false, false, true},
        {"just left of it", win, ScreenPoint{411, 60}, false, false, false},
        {"right edge", win, ScreenPoint{604, 146}, false, false, true},
        {"just below", win, ScreenPoint{580, 147}, false, false, false},
        {"just above", win, ScreenPoint{580, 41}, false, false, false},
        {"taskbar far away", win, ScreenPoint{10, 760}, false, false, false},
        {"no pointer", win, std::nullopt, false, false, false},
        {"no rectangle", std::nullopt, ScreenPoint{580, 60}, false, false, false},
    };
    for (const Case& c : cases) {
        // A close without a rectangle or a pointer position is never attributed to the pointer.
        EXPECT_EQ(userInitiatedWindowClose(c.rect, c.pointer, c.alt, c.f4), c.user) << c.name;
    }
}

TEST(MinimizeAction, ByStateAndTray) {
    using enum MinimizeAction;
    struct Case {
        bool visible, minimized, position, tray;
        MinimizeAction want;
    };
    // In the shown cases, Hide needs a visible, unminimised window, the third flag set and a tray.
    // Every other case with a tray raises the window, and both cases without a tray minimise to
    // the taskbar.
    const std::vector<Case> cases = {
        {true, false, true, true, Hide},       {true, false, false, true, Raise},
        {false, false, true, true, Raise},     {true, true, true, true, Raise},
        {true, false, true, false, MinimizeToTaskbar}, {false, false, false, false, MinimizeToTaskbar},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(minimizeAction(c.visible, c.minimized, c.position, c.tray), c.want)
            << c.visible << c.minimized << c.position << c.tray;
    }
}

TEST(FirstActiveMAC, TakesTheFirstUpNonLoopbackInterfaceWithAnAddress) {
    // Judging by the cases, the flags are up then loopback. The entries are skipped in order: an
    // empty address, a loopback, and an interface that is down; the first up, non-loopback one is
    // then taken even though a later one also qualifies.
    std::vector<NetworkInterface> nics = {
        {{}, true, false},
        {{0, 0, 0, 0, 0, 0}, true, true},
        {{0x00, 0x1A, 0x2b, 0x3c, 0x4d, 0x5e}, false, false},
        {{0x02, 0xAB, 0x00, 0x01, 0xFE, 0x10}, true, false},
        {{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}, true, false},
    };
    // Bytes print as lowercase two-digit hex pairs joined by colons.
    EXPECT_EQ(firstActiveMAC(nics), "02:ab:00:01:fe:10");
    EXPECT_EQ(firstActiveMAC({}), "");
    // A loopback yields nothing even when its address is real.
    EXPECT_EQ(firstActiveMAC({{{1, 2, 3, 4, 5, 6}, true, true}}), "");
    std::string mine = FirstActiveMAC();  // whatever this machine has: the form only
    if (!mine.empty()) {
        // 17 characters is six hex pairs plus five colons; the real address itself is not checked.
        EXPECT_EQ(mine.size(), 17u);
    }
}

// A dialog button's hover flag lives in the dialog: once the dialog is
// gone its entry must be too, or the next move writes freed memory (ASan).
TEST(HoverTargets, ADestroyedWidgetLeavesTheList) {
    HoverTargets targets;
    bool mainHover = false;
    int mainRepaints = 0;
    int mainHandle = 0, dialogHandle = 0;
    auto dialogFlag = std::make_unique<bool>(false);
    // add refuses a handle that is already listed. Its repaint callback may be null.
    EXPECT_TRUE(targets.add(&mainHandle, &mainHover, [&] { ++mainRepaints; }));
    EXPECT_TRUE(targets.add(&dialogHandle, dialogFlag.get(), nullptr));
    EXPECT_FALSE(targets.add(&mainHandle, &mainHover, nullptr)) << "wired once";
    // sync sets each listed flag by whether the predicate reports that handle under the pointer.
    // Main's flag is already false, so its repaint does not run here.
    targets.sync([&](const void* h) { return h == &dialogHandle; });
    EXPECT_TRUE(*dialogFlag);

    targets.remove(&dialogHandle);  // the dialog's window is destroyed
    dialogFlag.reset();
    // Without the earlier remove, this sync would store false through the destroyed flag. Main
    // turns hovered, and its repaint runs once because its flag changed.
    targets.sync([&](const void* h) { return h == &mainHandle; });
    EXPECT_TRUE(mainHover);
    EXPECT_EQ(mainRepaints, 1);
    // The list is back to one entry, so the removed handle is free to be added again.
    EXPECT_EQ(targets.size(), 1u);
    bool reusedHover = false;
    EXPECT_TRUE(targets.add(&dialogHandle, &reusedHover, nullptr)) << "a reused handle is wired again";
}

}  // namespace
}  // namespace ovrin::ui
