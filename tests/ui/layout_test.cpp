/*
 * Checks the layout engine: distribute shares room by weight under each item's maximum, and boxes
 * apply margins, spacing, spacers and alignment, all scaled by DPI. Hidden children take no room.
 * The main window layout is checked by capturing each node's rectangle through its place callback,
 * then comparing positions at 96 and 144 DPI.
 */
#include <gtest/gtest.h>

#include <map>

#include "ui/main_layout.h"

namespace ovrin::ui {
namespace {

TEST(Layout, DistributeRespectsWeightsAndRoom) {
    std::vector<int> sizes{0, 0, 0};
    // 90 split 1:2:0 gives 30 and 60; the zero-weight item gets nothing and nothing is left over.
    // In the second call both items hit their maxima of 10 and 15, so 25 of the 50 is returned
    // unused.
    EXPECT_EQ(distribute(90, {1, 2, 0}, {100, 100, 100}, sizes), 0);
    EXPECT_EQ(sizes, (std::vector<int>{30, 60, 0}));
    sizes = {0, 0};
    EXPECT_EQ(distribute(50, {1, 1}, {10, 15}, sizes), 25);
    EXPECT_EQ(sizes, (std::vector<int>{10, 15}));
}

TEST(Layout, BoxWithStretchSpacerAndAlignment) {
    // At 96 DPI the margins are 2 and the spacing 4. In a 100x30 box the inner height is 26, so a,
    // at 10 high, is centred at 2+(26-10)/2 = 10. b, capped at 14 high and kept at its 10 minimum
    // width, lands at x = 100-2-10 = 88 and y = 2+(26-14)/2 = 8.
    auto box = makeBox(Arrange::HBox, Margins::all(2), 4);
    box->vAlign = Align::Center;
    auto a = box->add(std::make_shared<LayoutNode>());
    a->setFixedSize(20, 10);
    box->add(makeSpacer(1, false));
    auto b = box->add(std::make_shared<LayoutNode>());
    b->minSize = {10, 10};
    b->maxSize = {unbounded, 14};
    Rect ra, rb;
    a->place = [&](const Rect& r) { ra = r; };
    b->place = [&](const Rect& r) { rb = r; };
    box->layout(Rect{0, 0, 100, 30}, 96);
    EXPECT_EQ(ra, (Rect{2, 10, 20, 10}));
    // The spacer takes all extra room; b keeps its minimum width.
    EXPECT_EQ(rb, (Rect{88, 8, 10, 14}));
    // Minimum width is 4 for both margins, 20 for a, 4 spacing, 0 for the spacer, 4 spacing and 10
    // for b; minimum height is both margins plus the 10 of the tallest child.
    EXPECT_EQ(box->minimum(96), (Size{4 + 20 + 4 + 0 + 4 + 10, 4 + 10}));
    // At 192 DPI every length doubles. The margin becomes 4 and a becomes 40x20. The inner height
    // is 52, so a sits at 4+(52-20)/2 = 20.
    box->layout(Rect{0, 0, 200, 60}, 192);
    EXPECT_EQ(ra, (Rect{4, 20, 40, 20}));
}

TEST(Layout, HiddenChildrenTakeNoSpace) {
    auto box = makeBox(Arrange::VBox, Margins::all(0), 5);
    auto a = box->add(std::make_shared<LayoutNode>());
    a->setFixedSize(10, 10);
    auto hidden = box->add(std::make_shared<LayoutNode>());
    hidden->setFixedSize(10, 50);
    hidden->visible = false;
    auto b = box->add(std::make_shared<LayoutNode>());
    b->setFixedSize(10, 10);
    Rect rb;
    b->place = [&](const Rect& r) { rb = r; };
    box->layout(Rect{0, 0, 10, 100}, 96);
    // b sits at 15: a's 10 plus one spacing of 5. The hidden child adds neither its 50 nor an
    // extra spacing.
    EXPECT_EQ(rb.y, 15);
}

// Only nodes that were actually placed get an entry, which is how a hidden node is told apart from
// one placed at an empty rectangle.
struct Placed {
    std::map<std::string, Rect> rects;
    void track(const std::shared_ptr<LayoutNode>& n, const std::string& name) {
        n->place = [this, name](const Rect& r) { rects[name] = r; };
    }
};

// Builds a fresh main layout and tracks every named node. It fixes the measured sizes of the
// expire text and the notice, then sizes the table for the given rows at width 268. Finally it
// lays the root out at the client size scaled for the DPI.
Placed layoutMain(int rows, int dpi, bool notice = false) {
    MainLayout m = buildMainLayout();
    Placed p;
    const std::pair<std::shared_ptr<LayoutNode>, const char*> names[] = {
        {m.nodeHeader, "header"}, {m.table, "table"},     {m.divider, "divider"},  {m.rightPanel, "panel"},
        {m.topBlock, "top"},      {m.subLabel, "sub"},    {m.plus, "plus"},        {m.refresh, "refresh"},
        {m.expire, "expire"},     {m.status, "status"},   {m.connect, "connect"},  {m.whatsApp, "whatsapp"},
        {m.google, "google"},     {m.notice, "notice"},   {m.lowerBlock, "lower"}, {m.autoConnect, "auto"},
        {m.mode, "mode"},         {m.macField, "mac"},    {m.copyMac, "copy"},     {m.copyUwp, "uwp"},
        {m.tableBox, "tablebox"},
    };
    for (const auto& [node, name] : names) p.track(node, name);
    m.expire->measure = [](int) { return Size{60, 16}; };
    m.notice->measure = [](int) { return Size{100, 16}; };
    m.notice->visible = notice;
    sizeNodeTable(m, rows, 268);
    int w = scaleForDPI(mainClientWidth, dpi), h = scaleForDPI(mainClientHeight, dpi);
    m.root->layout(Rect{0, 0, w, h}, dpi);
    return p;
}

TEST(MainLayout, ColumnsAndRightPanelAt96DPI) {
    Placed p = layoutMain(12, 96);
    auto& r = p.rects;
    EXPECT_EQ(r["header"], (Rect{5, 5, 268, 20}));
    // The table starts below the 20-high header plus spacing and is 36 per row tall.
    EXPECT_EQ(r["table"], (Rect{5, 31, 268, 12 * 36}));
    EXPECT_EQ(r["divider"], (Rect{279, 5, 1, 500}));
    EXPECT_EQ(r["panel"], (Rect{286, 5, 195, 500}));
    EXPECT_EQ(r["top"], (Rect{296, 5, 175, 186}));
    EXPECT_EQ(r["sub"], (Rect{296, 11, 140, 31}));
    EXPECT_EQ(r["plus"], (Rect{440, 11, 31, 31}));
    // Fixed painted widgets keep their sizes and order inside the block.
    EXPECT_EQ(r["refresh"].w, 28);
    EXPECT_EQ(r["refresh"].h, 28);
    EXPECT_EQ(r["status"].w, 175);
    EXPECT_EQ(r["status"].h, 18);
    EXPECT_EQ(r["connect"].w, 175);
    EXPECT_EQ(r["connect"].h, 36);
    EXPECT_LT(r["refresh"].y, r["status"].y);
    EXPECT_LT(r["status"].y, r["connect"].y);
    EXPECT_LT(r["connect"].y, r["whatsapp"].y);
    EXPECT_LE(r["whatsapp"].bottom(), r["top"].bottom());
    EXPECT_EQ(r["whatsapp"].h, 28);
    EXPECT_EQ(r["whatsapp"].y, r["google"].y);
    EXPECT_LT(r["whatsapp"].right(), r["google"].x);
    // The expire text ends its own width past refresh's right edge plus a gap of 4.
    EXPECT_EQ(r["expire"].right(), r["refresh"].right() + 4 + r["expire"].w);
    // The bottom block sits on the panel's bottom margin.
    EXPECT_EQ(r["lower"], (Rect{296, 5 + 500 - 12 - 126, 175, 126}));
    EXPECT_EQ(r["auto"].h, 18);
    EXPECT_EQ(r["mode"], (Rect{296, r["auto"].bottom() + 8, 175, 28}));
    EXPECT_EQ(r["copy"], (Rect{296 + 175 - 56, r["mode"].bottom() + 8, 56, 28}));
    EXPECT_EQ(r["mac"].w, 175 - 56 - 6);
    EXPECT_EQ(r["uwp"].bottom(), r["lower"].bottom());
    EXPECT_EQ(r.count("notice"), 0u) << "hidden notice is not placed";
}

TEST(MainLayout, NoticeTakesRoomFromTheSpacerOnly) {
    Placed without = layoutMain(3, 96);
    Placed with = layoutMain(3, 96, true);
    // The notice is placed directly under the top block, and the lower block does not move, so
    // only the spacer between them gave up room.
    EXPECT_EQ(with.rects["notice"].y, with.rects["top"].bottom());
    EXPECT_EQ(with.rects["lower"], without.rects["lower"]);
}

TEST(MainLayout, ScalesWithDPI) {
    Placed p = layoutMain(14, 144);
    auto& r = p.rects;
    EXPECT_EQ(r["panel"].w, scaleForDPI(195, 144));
    EXPECT_EQ(r["connect"].w, scaleForDPI(175, 144));
    EXPECT_EQ(r["connect"].h, scaleForDPI(36, 144));
    EXPECT_EQ(r["table"].h, scaleForDPI(480, 144));
    // 510-5-12 is the lower block's 96-DPI bottom (5+500-12 = 493), here scaled to 144 DPI.
    EXPECT_EQ(r["lower"].bottom(), scaleForDPI(510 - 5 - 12, 144));
}

}  // namespace
}  // namespace ovrin::ui
