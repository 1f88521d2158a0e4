// The node column's painting: the header's count (its two links are
// controls of their own, placed over the header's link areas), the node
// table's cells and size, and the status line above the connect button.
#include <algorithm>
#include <array>

#include "ui/node_table_model.h"
#include "ui/shell_texts.h"
#include "ui/win32/main_window.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

// The widest text each header link shows (idle, testing; bold while pressed)
// in the window's font at `dpi`.
HeaderLinkTextWidths headerLinkTextWidths(MainWindow& w, int dpi) {
    // Every text is measured in bold, the pressed look, so the width covers the widest state. A
    // failed measurement counts as width 0.
    HFONT bold = font(faceSegoe, 9, true, dpi);
    auto widest = [&](std::initializer_list<std::string> texts) {
        int most = 0;
        for (const std::string& t : texts) most = std::max(most, measureTextFor(w.mw->hwnd, t, bold).value_or(Size{}).w);
        return most;
    };
    const ShellState& s = w.ctl->state();
    return HeaderLinkTextWidths{
        .settings = widest({settingsLinkText(translate, s.linkSettingsText)}),
        .latency = widest({latencyLinkText(translate, false, s.linkLatencyText), latencyLinkText(translate, true, "")}),
    };
}

}  // namespace

void paintNodeHeader(MainWindow& w, const Canvas& c, const Rect& r) {
    // The count's area does not depend on the links' texts.
    NodeHeaderAreas a = nodeHeaderAreas(r.w, r.h, c.dpi);
    // Only the count is drawn here. The links are their own widgets, placed over the header by
    // placeHeaderLinks.
    const std::string& count = w.ctl->state().nodeCountText;
    drawText(c.dc, count, a.count, font(faceSegoe, 9, true, c.dpi), colorBlack, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
}

void placeHeaderLinks(MainWindow& w, const Rect& header) {
    // There is no canvas here, so the DPI comes from the window handle. Called from the header's
    // place wrapper on every header placement.
    int dpi = dpiOf(w.mw->hwnd);
    NodeHeaderAreas a = nodeHeaderAreas(header.w, header.h, dpi, headerLinkTextWidths(w, dpi));
    auto place = [&header](PaintedWidget* link, const Rect& area) {
        // Link areas are offsets inside the header, so they are shifted by the header's position
        // before placing. A null link is skipped.
        if (link) link->node->place(Rect{header.x + area.x, header.y + area.y, area.w, area.h});
    };
    place(w.cwLinkSettings, a.settings);
    place(w.cwLinkLatency, a.latency);
}

void paintNodeCell(MainWindow& w, const Canvas& c, int row, int column, const Rect& cell) {
    NodeTableModel& model = w.ctl->nodeModel();
    // The model's selection comes first. When the model reports none (negative), the table's
    // current row decides which row paints as selected.
    int selectedRow = model.SelectedIndex();
    if (selectedRow < 0) selectedRow = w.tvNodes->currentIndex();
    bool isSelected = row == selectedRow && row >= 0;
    // The background is painted before the range check, so rows outside the model still get
    // cleared.
    paintSolidRect(c, cell, isSelected ? colorSelectionFill : colorWindowBackground);
    if (row < 0 || row >= model.RowCount()) return;
    const std::string& tag = model.Nodes()[static_cast<size_t>(row)];
    int two = scaleForDPI(2, c.dpi), one = scaleForDPI(1, c.dpi);
    switch (column) {
        case colCheck:
            // The check mark appears only in the selected row.
            if (isSelected) {
                drawText(c.dc, "✓", cell, font(faceSegoe, 11, true, c.dpi), colorCheckmark, DT_CENTER | DT_VCENTER);
            }
            break;
        case colFlag: {
            if (!w.flagProvider) break;
            auto bmp = w.flagProvider->BitmapForNode(tag);
            if (!bmp) break;
            // The box is the bitmap's size, capped by the cell, and centred. paintImage resamples
            // to the box, so a large flag is shrunk, not cropped. Example: a 24 x 16 bitmap in an
            // 18 x 20 cell gets an 18 x 16 box at offsets (0, 2).
            int fw = std::min(bmp->width, cell.w), fh = std::min(bmp->height, cell.h);
            paintImage(c, *bmp, cell.x + (cell.w - fw) / 2, cell.y + (cell.h - fh) / 2, fw, fh);
            break;
        }
        case colName: {
            std::string label = model.Value(row, colName);
            std::string hint = model.NameCellDNSHint(row);
            int reserved = 0;
            HFONT hintFont = font(faceSegoe, 8, false, c.dpi);
            // The hint uses 9 pt when that fits in half the cell, else 8 pt. It reserves its width
            // plus 4 px scaled. Example at 96 dpi: cell 175, hint 60 px at 9 pt (60 ≤ 87),
            // reserved 64.
            if (!hint.empty()) {
                auto w9 = measureText(c.dc, hint, font(faceSegoe, 9, false, c.dpi));
                if (w9 && w9->w <= cell.w / 2) hintFont = font(faceSegoe, 9, false, c.dpi);
                auto hw = measureText(c.dc, hint, hintFont);
                reserved = hw ? hw->w + scaleForDPI(4, c.dpi) : 0;
            }
            int labelW = cell.w - two;
            // Since reserved is positive here, this always narrows the label. Example: 175 − 64 −
            // 2 = 109 px, which ends with an ellipsis if the name is longer.
            if (reserved > 0 && cell.w - reserved - two < labelW) labelW = cell.w - reserved - two;
            if (!label.empty() && labelW > 0) {
                drawText(c.dc, label, Rect{cell.x + two, cell.y, labelW, cell.h}, font(faceSegoe, 9, false, c.dpi),
                         colorBlack, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
            }
            if (reserved > 0) {
                // The hint's box is reserved minus 2 px, right-aligned to the cell's right edge.
                // Example: 62 px, for a 60 px hint.
                int hw = reserved - two;
                drawText(c.dc, hint, Rect{cell.right() - hw, cell.y, hw, cell.h}, hintFont, colorSecondaryText,
                         DT_RIGHT | DT_VCENTER);
            }
            break;
        }
        case colLatency: {
            LatencyCell lc = model.LatencyCellAt(row);
            Rect box{cell.x + one, cell.y, cell.w - 2 * one, cell.h};
            auto w9 = measureText(c.dc, lc.text, font(faceSegoe, 9, false, c.dpi));
            // The text uses 9 pt when it fits the box inset 1 px on each side, else 8 pt, with an
            // ellipsis if still too wide.
            int points = w9 && w9->w <= box.w ? 9 : 8;
            drawText(c.dc, lc.text, box, font(faceSegoe, points, false, c.dpi), lc.color,
                     DT_RIGHT | DT_VCENTER | DT_END_ELLIPSIS);
            break;
        }
        default:
            break;
    }
}

namespace {

void syncOvrinNodeListColumnWidths(MainWindow& w, int tableWidthPx) {
    // Column widths are set only once the table has all its columns.
    if (w.tvNodes->columnCount() < nodeColumnCount) return;
    int width = w.tvNodes->clientRect().w;
    // With a client width of 0, the table's window rectangle gives the width instead.
    if (width == 0) {
        RECT wr;
        GetWindowRect(w.tvNodes->hwnd, &wr);
        width = wr.right - wr.left;
    }
    std::array<int, 5> px = nodeColumnWidthsPx(width, tableWidthPx, w.tvNodes->dpi());
    w.tvNodes->setColumnPixelWidths(std::vector<int>(px.begin(), px.end()));
}

}  // namespace

void syncOvrinNodeListTableSize(MainWindow& w, int rows) {
    if (!w.tvNodes || !w.mw) return;
    int d = w.tvNodes->dpi();
    // Converts the parent's pixel width to 96-dpi units. Example: 360 px at 144 dpi gives 240.
    int parentUnits = roundHalfAway(w.tableParentWidth * 96.0 / d);
    TableSize size = nodeTableSize(rows, parentUnits);
    Size before = w.tvNodes->node->minSize;
    w.tvNodes->node->setFixedSize(size.width, size.height);
    w.tvNodes->setRowHeight(nodeRowHeight);
    // A layout pass measures and compares every widget: only when the
    // table's size has changed.
    if (w.tvNodes->node->minSize != before) w.mw->requestLayout();
    // The column widths get the table's width scaled back to pixels for the table's DPI.
    syncOvrinNodeListColumnWidths(w, scaleForDPI(size.width, d));
    w.tvNodes->applyChrome(colorWindowBackground);
}

void paintPanelSelectedNode(MainWindow& w, const Canvas& c, const Rect& r) {
    const ShellState& s = w.ctl->state();
    HFONT f = font(faceSegoe, 8, false, c.dpi);
    StatusText status = connectionStatus(translate, s.disconnecting, s.busy, s.sessionRunning);
    std::string label = selectedNodeLabel(translate, s.selected, w.ctl->nodeModel().SubscriptionDisplayID());
    std::shared_ptr<const Image> flag =
        s.selected.empty() || !w.flagProvider ? nullptr : w.flagProvider->BitmapForNode(s.selected);
    // The status text, label and flag are measured first, and the placement derives every position
    // from these widths. A failed measurement counts as 0.
    StatusLinePlacement p = statusLinePlacement(r, measureText(c.dc, status.text, f).value_or(Size{}).w,
                                                measureText(c.dc, label, f).value_or(Size{}).w,
                                                flag ? flag->width : 0, c.dpi);
    drawText(c.dc, status.text, p.status, f, status.color, DT_LEFT | DT_VCENTER);
    // The flag keeps its own size and is centred vertically in the line.
    if (flag) paintImage(c, *flag, p.flagX, r.y + (r.h - flag->height) / 2, flag->width, flag->height);
    drawText(c.dc, label, p.text, f, colorSecondaryText, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
}

}  // namespace ovrin::ui::win
