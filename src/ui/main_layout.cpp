/*
 * Builds the main window's layout tree and returns handles to its leaves in MainLayout. A row
 * holds the node column (header over table), a 1-unit divider and a 195-unit right panel.
 * sizeNodeTable fixes the table's size for the next layout pass.
 */
#include "ui/main_layout.h"

namespace ovrin::ui {

namespace {

std::shared_ptr<LayoutNode> leaf() { return std::make_shared<LayoutNode>(); }

std::shared_ptr<LayoutNode> fixedLeaf(int w, int h) {
    auto n = leaf();
    n->setFixedSize(w, h);
    return n;
}

}  // namespace

MainLayout buildMainLayout() {
    MainLayout m;
    m.root = makeBox(Arrange::VBox, Margins::all(5));
    m.root->setFixedSize(mainClientWidth, mainClientHeight);

    auto row = m.root->add(makeBox(Arrange::HBox, Margins::all(0)));
    row->minSize.w = 381;
    row->maxSize.w = 476;
    row->stretch = 1;

    // Node column: header above the table.
    auto column = row->add(makeBox(Arrange::VBox, Margins::all(0)));
    column->minSize.w = 185;
    column->maxSize.w = 280;
    column->stretch = 1;
    m.nodeHeader = column->add(leaf());
    m.nodeHeader->minSize = {185, 20};
    m.nodeHeader->maxSize.h = 20;
    m.tableBox = column->add(makeBox(Arrange::VBox, Margins::all(0)));
    m.tableBox->stretch = 1;
    m.tableBox->minSize.w = 185;
    m.table = m.tableBox->add(leaf());
    m.table->stretch = 1;

    m.divider = row->add(leaf());
    m.divider->minSize = {1, 10};
    m.divider->maxSize.w = 1;

    // Side margins of 10 leave 175 units, the width of every block inside the panel.
    m.rightPanel = row->add(makeBox(Arrange::VBox, Margins{10, 0, 10, 12}, 0));
    m.rightPanel->minSize = {195, 500};
    m.rightPanel->maxSize.w = 195;
    m.rightPanel->stretch = 1;

    m.topBlock = m.rightPanel->add(makeBox(Arrange::VBox, Margins{0, 6, 0, 0}, 8));
    m.topBlock->setFixedSize(175, 186);
    // 140 + 4 + 31 fill the 175 exactly.
    auto subRow = m.topBlock->add(makeBox(Arrange::HBox, Margins::all(0), 4));
    subRow->setFixedSize(175, 31);
    subRow->vAlign = Align::Center;
    m.subLabel = subRow->add(fixedLeaf(140, 31));
    m.plus = subRow->add(fixedLeaf(31, 31));
    // At 96 DPI the five children need 209 units against the 180 left after the top margin. The
    // 9-unit default margins of this row and of the grid below give up 29 of their 36, so topBlock
    // keeps its own top margin.
    auto expireRow = m.topBlock->add(makeBox(Arrange::HBox, Margins{}, 4));
    // The spacer takes the spare width, pushing refresh and expire to the right.
    expireRow->add(makeSpacer(1, false));
    m.refresh = expireRow->add(fixedLeaf(28, 28));
    m.expire = expireRow->add(leaf());
    m.status = m.topBlock->add(fixedLeaf(175, 18));
    m.connect = m.topBlock->add(fixedLeaf(175, 36));
    auto shortcuts = m.topBlock->add(makeBox(Arrange::Grid, Margins{}, 6));
    shortcuts->gridColumns = 2;
    m.whatsApp = shortcuts->add(leaf());
    m.whatsApp->minSize.h = m.whatsApp->maxSize.h = 28;
    m.google = shortcuts->add(leaf());
    m.google->minSize.h = m.google->maxSize.h = 28;

    m.notice = m.rightPanel->add(leaf());
    m.notice->minSize.w = 175;
    // Hidden, the notice takes no room until it is made visible.
    m.notice->visible = false;
    // As the only child with stretch, this spacer takes all spare panel height, keeping the lower
    // block at the bottom.
    m.rightPanel->add(makeSpacer(64, true));

    m.lowerBlock = m.rightPanel->add(makeBox(Arrange::VBox, Margins::all(0), 8));
    // 18 + 3 * 28 + 3 * 8 = 126, so the block fits its children exactly.
    m.lowerBlock->setFixedSize(175, 126);
    m.autoConnect = m.lowerBlock->add(leaf());
    m.autoConnect->minSize.h = m.autoConnect->maxSize.h = 18;
    m.mode = m.lowerBlock->add(fixedLeaf(175, 28));
    auto macRow = m.lowerBlock->add(makeBox(Arrange::HBox, Margins::all(0), 6));
    macRow->setFixedSize(175, 28);
    macRow->vAlign = Align::Center;
    m.macField = macRow->add(leaf());
    m.macField->minSize.h = m.macField->maxSize.h = 28;
    // macField takes what the copy button and gap leave: 175 - 56 - 6 = 113.
    m.macField->stretch = 1;
    m.copyMac = macRow->add(fixedLeaf(56, 28));
    m.copyUwp = m.lowerBlock->add(fixedLeaf(175, 28));
    return m;
}

void sizeNodeTable(MainLayout& layout, int rows, int parentClientWidth) {
    TableSize size = nodeTableSize(rows, parentClientWidth);
    // The fixed size takes effect at the next layout pass over the tree.
    layout.table->setFixedSize(size.width, size.height);
}

}  // namespace ovrin::ui
