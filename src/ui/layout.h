// The widget layer's layout engine, free of any window system: a tree of
// nodes (widgets and containers) with minimum and maximum sizes, stretch
// factors, boxes and grids with margins, spacing and alignment. Sizes are
// declared in 96-DPI units and converted to pixels during layout.
#pragma once

#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "ui/geometry.h"

namespace ovrin::ui {

struct Size {
    int w = 0, h = 0;
    bool operator==(const Size&) const = default;
};

struct Margins {
    int left = 9, top = 9, right = 9, bottom = 9;
    static Margins all(int v) { return {v, v, v, v}; }
};

enum class Align { Start, Center, End };

enum class Arrange { None, VBox, HBox, Grid };

inline constexpr int unbounded = INT_MAX / 4;
inline constexpr int defaultSpacing = 6;

class LayoutNode {
public:
    // Declared constraints, in 96-DPI units.
    Size minSize{0, 0};
    Size maxSize{unbounded, unbounded};
    int stretch = 0;
    bool visible = true;

    // Container part: how the children are arranged.
    Arrange arrange = Arrange::None;
    Margins margins;
    int spacing = defaultSpacing;
    int gridColumns = 2;
    Align hAlign = Align::Start;  // where children sit when they cannot fill
    Align vAlign = Align::Start;
    std::vector<std::shared_ptr<LayoutNode>> children;

    // A content size in pixels at `dpi` (text extents), or nothing.
    std::function<Size(int dpi)> measure;
    // Receives the node's final rectangle in pixels.
    std::function<void(const Rect&)> place;

    void setFixedSize(int w, int h) {
        minSize = maxSize = Size{w, h};
    }
    std::shared_ptr<LayoutNode> add(std::shared_ptr<LayoutNode> child) {
        children.push_back(child);
        return child;
    }

    // Pixels at `dpi`: the smallest size the node accepts, its smallest size
    // once container margins and spacing are given up, and its largest.
    Size minimum(int dpi) const;
    Size hardMinimum(int dpi) const;
    Size maximum(int dpi) const;

    // Places the node in `r` (pixels) and lays out its children.
    void layout(const Rect& r, int dpi);

private:
    Size contentMinimum(int dpi, bool hard) const;
    // The content's minimum (soft or hard) with the measured size, the
    // node's own minimum and its maximum applied.
    Size clampedMinimum(int dpi, bool hard) const;
    void layoutBox(const Rect& inner, int dpi, bool vertical);
    void layoutGrid(const Rect& inner, int dpi);
};

std::shared_ptr<LayoutNode> makeBox(Arrange arrange, Margins margins = {}, int spacing = defaultSpacing);
std::shared_ptr<LayoutNode> makeSpacer(int stretch, bool vertical);

// Distributes `extra` pixels over items in proportion to their weights,
// never beyond each item's room; what no item can take is returned.
int distribute(int extra, const std::vector<int>& weights, const std::vector<int>& room, std::vector<int>& sizes);

}  // namespace ovrin::ui
