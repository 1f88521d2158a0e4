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

void paintNodeHeader(MainWindow& w, const Canvas& c, const Rect& r) {
    NodeHeaderAreas a = nodeHeaderAreas(r.w, r.h, c.dpi);
    const std::string& count = w.ctl->state().nodeCountText;
    drawText(c.dc, count, a.count, font(faceSegoe, 9, true, c.dpi), colorBlack, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
}

void placeHeaderLinks(MainWindow& w, const Rect& header) {
    NodeHeaderAreas a = nodeHeaderAreas(header.w, header.h, dpiOf(w.mw->hwnd));
    auto place = [&header](PaintedWidget* link, const Rect& area) {
        if (!link || !link->hwnd) return;
        // Above the header, which clips its siblings.
        SetWindowPos(link->hwnd, HWND_TOP, header.x + area.x, header.y + area.y, area.w, area.h, SWP_NOACTIVATE);
    };
    place(w.cwLinkSettings, a.settings);
    place(w.cwLinkLatency, a.latency);
}

void paintNodeCell(MainWindow& w, const Canvas& c, int row, int column, const Rect& cell) {
    NodeTableModel& model = w.ctl->nodeModel();
    int selectedRow = model.SelectedIndex();
    if (selectedRow < 0) selectedRow = w.tvNodes->currentIndex();
    bool isSelected = row == selectedRow && row >= 0;
    paintSolidRect(c, cell, isSelected ? colorSelectionFill : colorWindowBackground);
    if (row < 0 || row >= model.RowCount()) return;
    const std::string& tag = model.Nodes()[static_cast<size_t>(row)];
    int two = scaleForDPI(2, c.dpi), one = scaleForDPI(1, c.dpi);
    switch (column) {
        case colCheck:
            if (isSelected) {
                drawText(c.dc, "✓", cell, font(faceSegoe, 11, true, c.dpi), colorCheckmark, DT_CENTER | DT_VCENTER);
            }
            break;
        case colFlag: {
            if (!w.flagProvider) break;
            auto bmp = w.flagProvider->BitmapForNode(tag);
            if (!bmp) break;
            int fw = std::min(bmp->width, cell.w), fh = std::min(bmp->height, cell.h);
            paintImage(c, *bmp, cell.x + (cell.w - fw) / 2, cell.y + (cell.h - fh) / 2, fw, fh);
            break;
        }
        case colName: {
            std::string label = model.Value(row, colName);
            std::string hint = model.NameCellDNSHint(row);
            int reserved = 0;
            HFONT hintFont = font(faceSegoe, 8, false, c.dpi);
            if (!hint.empty()) {
                auto w9 = measureText(c.dc, hint, font(faceSegoe, 9, false, c.dpi));
                if (w9 && w9->w <= cell.w / 2) hintFont = font(faceSegoe, 9, false, c.dpi);
                auto hw = measureText(c.dc, hint, hintFont);
                reserved = hw ? hw->w + scaleForDPI(4, c.dpi) : 0;
            }
            int labelW = cell.w - two;
            if (reserved > 0 && cell.w - reserved - two < labelW) labelW = cell.w - reserved - two;
            if (!label.empty() && labelW > 0) {
                drawText(c.dc, label, Rect{cell.x + two, cell.y, labelW, cell.h}, font(faceSegoe, 9, false, c.dpi),
                         colorBlack, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
            }
            if (reserved > 0) {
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
    if (w.tvNodes->columnCount() < nodeColumnCount) return;
    int width = w.tvNodes->clientRect().w;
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
    int parentUnits = roundHalfAway(w.tableParentWidth * 96.0 / d);
    TableSize size = nodeTableSize(rows, parentUnits);
    w.tvNodes->node->setFixedSize(size.width, size.height);
    w.tvNodes->setRowHeight(nodeRowHeight);
    w.mw->requestLayout();
    syncOvrinNodeListColumnWidths(w, scaleForDPI(size.width, d));
    w.tvNodes->applyChrome(colorWindowBackground);
}

void paintPanelSelectedNode(MainWindow& w, const Canvas& c, const Rect& r) {
    const ShellState& s = w.ctl->state();
    HFONT f = font(faceSegoe, 8, false, c.dpi);
    int gap = scaleForDPI(8, c.dpi), pad = gap, space = scaleForDPI(4, c.dpi);
    StatusText status = connectionStatus(translate, s.disconnecting, s.busy, s.sessionRunning);
    int statusW = measureText(c.dc, status.text, f).value_or(Size{}).w;
    drawText(c.dc, status.text, Rect{r.x, r.y, statusW, r.h}, f, status.color, DT_LEFT | DT_VCENTER);
    int m = r.x + statusW + gap;

    std::string label = selectedNodeLabel(translate, s.selected, w.ctl->nodeModel().SubscriptionDisplayID());
    std::shared_ptr<const Image> flag =
        s.selected.empty() || !w.flagProvider ? nullptr : w.flagProvider->BitmapForNode(s.selected);
    int fw = flag ? flag->width : 0;
    int measured = measureText(c.dc, label, f).value_or(Size{}).w;
    int t = std::min(measured, std::max(1, r.right() - pad - m - (flag ? fw + space : 0)));
    int x = r.right() - pad - t;
    int flagX = x - space - fw;
    if (flag && flagX < m) {
        t = std::max(1, r.right() - pad - m - fw - space);
        flagX = m;
        x = m + fw + space;
    }
    if (flag) paintImage(c, *flag, flagX, r.y + (r.h - flag->height) / 2, flag->width, flag->height);
    drawText(c.dc, label, Rect{x, r.y, t, r.h}, f, colorSecondaryText, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
}

}  // namespace ovrin::ui::win
