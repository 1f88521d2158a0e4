/*
 * Turns 96-DPI units, label lengths and measured text widths into pixel rectangles for the painted
 * widgets, with no shared state. Each unit size is scaled and rounded on its own, so every sum is
 * made of whole pixels, and callers pass text widths already measured in pixels.
 */
#include "ui/geometry.h"

#include <algorithm>
#include <cmath>

namespace ovrin::ui {

int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

int scaleForDPI(int units, int dpi) { return roundHalfAway(units * dpi / 96.0); }

Rect ovrinRectCentered(double cx, double cy, double w, double h) {
    int wr = std::max(1, roundHalfAway(w));
    int hr = std::max(1, roundHalfAway(h));
    return Rect{roundHalfAway(cx - wr / 2.0), roundHalfAway(cy - hr / 2.0), wr, hr};
}

int dialogButtonWidth(std::string_view label) {
    int n = 0;
    for (unsigned char c : label) {
        // Counting only bytes that are not UTF-8 continuation bytes makes n a code point count:
        // "Cancel" gives 11 * 6 + 36 = 102, and "OK" gives 58, which is raised to 76.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return std::clamp(11 * n + 36, 76, 300);
}

NodeHeaderAreas nodeHeaderAreas(int width, int height, int dpi, HeaderLinkTextWidths text) {
    // The pressed link paints its text inset by one pixel on each side.
    int inset = 2;
    int countW = scaleForDPI(76, dpi);
    int settingsW = std::max(scaleForDPI(44, dpi), text.settings + inset);
    int latencyW = std::max(scaleForDPI(64, dpi), text.latency + inset);
    int gap = scaleForDPI(8, dpi);
    int latencyX = width - latencyW;
    // At 96 DPI, with width 280 and short texts, latency sits at 216 and settings is 44 wide at
    // 216 - 8 - 44 = 164; a narrow header pins settings at 0.
    int settingsX = std::max(0, std::max(0, width - latencyW) - gap - settingsW);
    return NodeHeaderAreas{Rect{0, 0, countW, height}, Rect{settingsX, 0, settingsW, height},
                           Rect{latencyX, 0, latencyW, height}};
}

HeaderLink nodeHeaderHitTest(const NodeHeaderAreas& areas, int x) {
    // Settings is tested first, so where a narrow header makes the two areas overlap, the settings
    // link wins.
    if (x >= areas.settings.x && x < areas.settings.right()) return HeaderLink::Settings;
    if (x >= areas.latency.x && x < areas.latency.right()) return HeaderLink::Latency;
    return HeaderLink::None;
}

StatusLinePlacement statusLinePlacement(const Rect& r, int statusW, int textW, int flagW, int dpi) {
    // The right pad is 4 (not 8): in Segoe UI 8 pt "Not connected" and "No Node
    // Selected" take 71 + 88 px, which with 8 + 8 fill all 175 px of the line.
    int gap = scaleForDPI(8, dpi), pad = scaleForDPI(4, dpi), space = scaleForDPI(4, dpi);
    StatusLinePlacement p;
    p.status = Rect{r.x, r.y, statusW, r.h};
    int m = r.x + statusW + gap;
    int flagRoom = flagW > 0 ? flagW + space : 0;
    // The label is cut to the room left after the status, gap, flag and pad. With r 175 wide at x
    // 0, status 71, label 88 and flag 22 at 96 DPI: m is 79, t is min(88, 66) = 66, the label
    // starts at 105 and the flag at 79.
    int t = std::min(textW, std::max(1, r.right() - pad - m - flagRoom));
    int x = r.right() - pad - t;
    p.flagX = x - space - flagW;
    // The flag moves only when that room falls below 1; it is then pinned right after the status,
    // with the label after it.
    if (flagW > 0 && p.flagX < m) {
        t = std::max(1, r.right() - pad - m - flagW - space);
        p.flagX = m;
        x = m + flagW + space;
    }
    p.text = Rect{x, r.y, t, r.h};
    return p;
}

TableSize nodeTableSize(int rows, int parentClientWidth) {
    int width = parentClientWidth == 0 ? 280 : parentClientWidth;
    width = std::clamp(width, 185, 280);
    int h = nodeRowHeight;
    int available = std::max(nodeTableMaxHeight, h);
    // Zero rows, or more rows than fit in 480 / 36 (13 rows), give the full 480; 10 rows give 360.
    int height = rows > 0 && rows * h <= available ? rows * h : available;
    return TableSize{width, height};
}

std::array<int, 5> nodeColumnWidthsPx(int clientWidthPx, int tableWidthPx, int dpi) {
    std::array<int, 5> px = {scaleForDPI(22, dpi), scaleForDPI(18, dpi), 0, scaleForDPI(60, dpi),
                             scaleForDPI(5, dpi)};
    int width = std::min(clientWidthPx, tableWidthPx);
    // At 120 DPI the fixed columns are 28, 23, 75 and 6 pixels, so a 350-pixel table leaves 218
    // for the name.
    px[2] = std::max(width - (px[0] + px[1] + px[3] + px[4]), scaleForDPI(80, dpi));
    return px;
}

std::optional<LineSpan> centredEditLine(int fieldHeight, int box, int charHeight) {
    int H = fieldHeight > 0 ? fieldHeight : box;
    if (H <= 0 || box <= 0) return std::nullopt;
    int c = std::min(box, H);
    int p = std::max(0, (c - charHeight) / 2);
    int o = (H - c) / 2;
    // A font 0 or less tall would give an empty or inverted span, so the whole box is used
    // instead. Field 28, box 24 and font 16 give o 2 and p 4, a span from 6 to 26.
    if (c - p <= p) return LineSpan{o, o + c};
    return LineSpan{o + p, o + c - p};
}

PlusGeometry plusButtonGeometry(int w, int h, bool pressed) {
    // A 31-pixel button gives d 29 with bars 12.18 long and 2.19 thick; pressed, d is 27.
    int d = std::min(w, h) - (pressed ? 4 : 2);
    double length = 0.42 * d;
    return PlusGeometry{d, length, std::max(2.0, 0.18 * length)};
}

}  // namespace ovrin::ui
