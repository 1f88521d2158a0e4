// The arithmetic of the shell's painted widgets, kept apart from drawing so
// it can be checked without a window: rounding, centred rectangles, the
// node header's link areas, the node table's size and column widths.
#pragma once

#include <array>
#include <optional>

#include <string_view>

namespace ovrin::ui {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool contains(int px, int py) const { return px >= x && px < right() && py >= y && py < bottom(); }
    Rect inset(int d) const { return Rect{x + d, y + d, w - 2 * d < 0 ? 0 : w - 2 * d, h - 2 * d < 0 ? 0 : h - 2 * d}; }
    bool operator==(const Rect&) const = default;
};

// To the nearest whole number, halves away from zero.
int roundHalfAway(double v);
// 96-DPI units to pixels at `dpi`.
int scaleForDPI(int units, int dpi);

Rect ovrinRectCentered(double cx, double cy, double w, double h);

// Width of a dialog button for its label: clamp(11 n + 36, 76, 300), n code points.
int dialogButtonWidth(std::string_view label);

// The node header: count area, settings link, latency link (pixels).
struct NodeHeaderAreas {
    Rect count, settings, latency;
};
// The widest text each link can show, in pixels as measured in its font
// (0: not measured). A link is never narrower than its text plus the
// pressed inset, so no font cuts it.
struct HeaderLinkTextWidths {
    int settings = 0, latency = 0;
};
NodeHeaderAreas nodeHeaderAreas(int width, int height, int dpi, HeaderLinkTextWidths text = {});
enum class HeaderLink { None, Settings, Latency };
HeaderLink nodeHeaderHitTest(const NodeHeaderAreas& areas, int x);

// The status line above the connect button: the connection state at the left
// (statusW wide), then the node's flag (flagW, 0 for none) and label (textW as
// measured) right-aligned; a label that does not fit is squeezed after the flag.
struct StatusLinePlacement {
    Rect status, text;
    int flagX = 0;  // meaningful when there is a flag
};
StatusLinePlacement statusLinePlacement(const Rect& r, int statusW, int textW, int flagW, int dpi);

// Node table size in 96-DPI units for n rows and the parent's client width.
struct TableSize {
    int width, height;
};
inline constexpr int nodeRowHeight = 36;
inline constexpr int nodeTableMaxHeight = 500 - 20;
TableSize nodeTableSize(int rows, int parentClientWidth);

// The node table's five column widths in pixels: flag 22, the check 18,
// latency 60 and a 5 unit gap, each scaled on its own, and the name column
// the rest of the visible width (at least 80 units). Summing pixels, not
// units, keeps the columns exactly as wide as the table at fractional
// scales, where a single pixel too many brings a horizontal scroll bar.
std::array<int, 5> nodeColumnWidthsPx(int clientWidthPx, int tableWidthPx, int dpi);

// Where an edit's text line sits when centred in a box of `box` pixels
// inside a field `fieldHeight` tall (box when that is not positive) for a
// font `charHeight` tall: top and bottom of the line, from the field's top.
// nullopt when the field or box has no height.
struct LineSpan {
    int top, bottom;
};
std::optional<LineSpan> centredEditLine(int fieldHeight, int box, int charHeight);

// The plus button's disc diameter and bar sizes.
struct PlusGeometry {
    int diameter;
    double barLength, barThickness;
};
PlusGeometry plusButtonGeometry(int w, int h, bool pressed);

}  // namespace ovrin::ui
