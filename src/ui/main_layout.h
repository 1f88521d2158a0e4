// The main window's declaration as a layout tree: which widget sits where,
// with which sizes, margins and spacing. The Win32 side attaches a window
// to each leaf; the arithmetic can be checked without one.
#pragma once

#include <memory>

#include "ui/layout.h"

namespace ovrin::ui {

inline constexpr int mainClientWidth = 492;
inline constexpr int mainClientHeight = 510;

struct MainLayout {
    std::shared_ptr<LayoutNode> root;  // the window's client area
    std::shared_ptr<LayoutNode> nodeHeader, tableBox, table, divider;
    std::shared_ptr<LayoutNode> rightPanel, topBlock, subLabel, plus, refresh, expire;
    std::shared_ptr<LayoutNode> status, connect, whatsApp, google;
    std::shared_ptr<LayoutNode> notice, lowerBlock;
    std::shared_ptr<LayoutNode> autoConnect, mode, macField, copyMac, copyUwp;
};

MainLayout buildMainLayout();

// Sets the table's fixed size for `rows` rows (96-DPI units), the way the
// node list sizes it against its parent.
void sizeNodeTable(MainLayout& layout, int rows, int parentClientWidth);

}  // namespace ovrin::ui
