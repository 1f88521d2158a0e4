/*
 * Sizes and places a tree of LayoutNode boxes and grids. minimum, hardMinimum and maximum work
 * bottom-up through contentMinimum and clampedMinimum, converting units with px. layout then works
 * top-down: it calls each node's place callback, trims margins when space is short and hands each
 * visible child its rectangle through layoutBox or layoutGrid, which share pixels with distribute.
 * Hidden and null children are skipped at every step, and nothing is cached, so each call
 * re-measures its subtree.
 */
#include "ui/layout.h"

#include <algorithm>
#include <numeric>

namespace ovrin::ui {

namespace {

// Values at or past unbounded stay the sentinel instead of scaling with DPI, so an unlimited
// maximum compares the same at every DPI.
int px(int units, int dpi) { return units >= unbounded ? unbounded : scaleForDPI(units, dpi); }

std::vector<const LayoutNode*> visibleChildren(const std::vector<std::shared_ptr<LayoutNode>>& children) {
    std::vector<const LayoutNode*> out;
    for (const auto& c : children) {
        if (c && c->visible) out.push_back(c.get());
    }
    return out;
}

int alignOffset(int available, int size, Align align) {
    switch (align) {
        case Align::Start: return 0;
        case Align::Center: return (available - size) / 2;
        case Align::End: return available - size;
    }
    return 0;
}

}  // namespace

std::shared_ptr<LayoutNode> makeBox(Arrange arrange, Margins margins, int spacing) {
    auto n = std::make_shared<LayoutNode>();
    n->arrange = arrange;
    n->margins = margins;
    n->spacing = spacing;
    return n;
}

std::shared_ptr<LayoutNode> makeSpacer(int stretch, bool vertical) {
    auto n = std::make_shared<LayoutNode>();
    n->stretch = stretch;
    // A spacer only grows along its own direction.
    if (vertical) n->maxSize.w = 0;
    else n->maxSize.h = 0;
    return n;
}

// Works in rounds. Each round shares extra by weight among the items with room left, giving each
// at least 1 but never more than its room or what remains. The next round spreads what capped
// items could not take. With weights {1,1}, room {3,100} and extra 10, round one gives 3 and 5,
// round two gives the second item 2 more, and 0 is returned.
int distribute(int extra, const std::vector<int>& weights, const std::vector<int>& room, std::vector<int>& sizes) {
    std::vector<int> left = room;
    while (extra > 0) {
        long total = 0;
        for (size_t i = 0; i < weights.size(); ++i) {
            if (left[i] > 0) total += weights[i];
        }
        // No weighted item has room left, so the rest goes back to the caller.
        if (total == 0) break;
        int given = 0, remaining = extra;
        for (size_t i = 0; i < weights.size() && remaining > 0; ++i) {
            if (left[i] <= 0 || weights[i] == 0) continue;
            int share = static_cast<int>(static_cast<long>(extra) * weights[i] / total);
            share = std::max(share, 1);
            share = std::min({share, left[i], remaining});
            sizes[i] += share;
            left[i] -= share;
            remaining -= share;
            given += share;
        }
        if (given == 0) break;
        extra -= given;
    }
    return extra;
}

// The soft minimum adds spacing and margins. The hard one drops both and asks children for their
// hard minimum, so the difference between them is what squeezing may take.
Size LayoutNode::contentMinimum(int dpi, bool hard) const {
    auto kids = visibleChildren(children);
    if (arrange == Arrange::None || kids.empty()) return {};
    Size content;
    int gap = hard ? 0 : px(spacing, dpi);
    if (arrange == Arrange::Grid) {
        int cols = std::max(1, gridColumns);
        // Five children in 2 columns make 3 rows; each column is as wide as its widest child and
        // each row as tall as its tallest.
        int rows = static_cast<int>((kids.size() + cols - 1) / cols);
        std::vector<int> colW(cols, 0), rowH(rows, 0);
        for (size_t i = 0; i < kids.size(); ++i) {
            Size m = hard ? kids[i]->hardMinimum(dpi) : kids[i]->minimum(dpi);
            colW[i % cols] = std::max(colW[i % cols], m.w);
            rowH[i / cols] = std::max(rowH[i / cols], m.h);
        }
        content.w = std::accumulate(colW.begin(), colW.end(), 0) + gap * (cols - 1);
        content.h = std::accumulate(rowH.begin(), rowH.end(), 0) + gap * (rows - 1);
    } else {
        bool vertical = arrange == Arrange::VBox;
        for (const LayoutNode* k : kids) {
            Size m = hard ? k->hardMinimum(dpi) : k->minimum(dpi);
            if (vertical) {
                content.h += m.h;
                content.w = std::max(content.w, m.w);
            } else {
                content.w += m.w;
                content.h = std::max(content.h, m.h);
            }
        }
        // kids is not empty here, so kids.size() - 1 does not wrap.
        int gaps = gap * static_cast<int>(kids.size() - 1);
        (vertical ? content.h : content.w) += gaps;
    }
    if (!hard) {
        content.w += px(margins.left, dpi) + px(margins.right, dpi);
        content.h += px(margins.top, dpi) + px(margins.bottom, dpi);
    }
    return content;
}

Size LayoutNode::minimum(int dpi) const { return clampedMinimum(dpi, false); }

Size LayoutNode::hardMinimum(int dpi) const { return clampedMinimum(dpi, true); }

Size LayoutNode::clampedMinimum(int dpi, bool hard) const {
    Size content = contentMinimum(dpi, hard);
    if (measure) {
        Size m = measure(dpi);
        content.w = std::max(content.w, m.w);
        content.h = std::max(content.h, m.h);
    }
    Size mx = maximum(dpi);
    // The node's own minimum beats the content, but the maximum beats both; maximum itself never
    // drops below minSize.
    return Size{std::min(std::max(px(minSize.w, dpi), content.w), mx.w),
                std::min(std::max(px(minSize.h, dpi), content.h), mx.h)};
}

Size LayoutNode::maximum(int dpi) const {
    Size mx{px(maxSize.w, dpi), px(maxSize.h, dpi)};
    return Size{std::max(mx.w, px(minSize.w, dpi)), std::max(mx.h, px(minSize.h, dpi))};
}

void LayoutNode::layout(const Rect& r, int dpi) {
    // place receives the full rectangle, margins included, before the children are laid out.
    if (place) place(r);
    if (arrange == Arrange::None || visibleChildren(children).empty()) return;
    Margins m{px(margins.left, dpi), px(margins.top, dpi), px(margins.right, dpi), px(margins.bottom, dpi)};
    // A container squeezed below its minimum gives up margins, in
    // proportion on both sides, so that the widgets keep their sizes.
    // Children that can give up margins of their own give first along the
    // box's direction, so a fixed-size block keeps its own margins.
    Size need = contentMinimum(dpi, false);
    int giveW = 0, giveH = 0;
    if (arrange == Arrange::VBox || arrange == Arrange::HBox) {
        // Sums, along the box's direction, how much each child could give up by dropping its own
        // margins and spacing.
        for (const LayoutNode* k : visibleChildren(children)) {
            Size mn = k->minimum(dpi), hm = k->hardMinimum(dpi);
            (arrange == Arrange::VBox ? giveH : giveW) += (arrange == Arrange::VBox ? mn.h - hm.h : mn.w - hm.w);
        }
    }
    // Only the shortfall the children cannot cover with their own margins and spacing is taken
    // from this node's margins.
    int overW = std::max(0, need.w - r.w - giveW), overH = std::max(0, need.h - r.h - giveH);
    auto shrink = [](int& a, int& b, int over) {
        int total = a + b;
        if (total == 0 || over == 0) return;
        int cut = std::min(over, total);
        // Margins of 9 and 9 with 6 pixels short: cut is 6 and cutA is 3, so both margins become
        // 6.
        int cutA = cut * a / total;
        a -= cutA;
        b -= cut - cutA;
    };
    shrink(m.left, m.right, overW);
    shrink(m.top, m.bottom, overH);
    Rect inner{r.x + m.left, r.y + m.top, std::max(0, r.w - m.left - m.right), std::max(0, r.h - m.top - m.bottom)};
    if (arrange == Arrange::Grid) layoutGrid(inner, dpi);
    else layoutBox(inner, dpi, arrange == Arrange::VBox);
}

void LayoutNode::layoutBox(const Rect& inner, int dpi, bool vertical) {
    std::vector<LayoutNode*> kids;
    for (auto& c : children) {
        if (c && c->visible) kids.push_back(c.get());
    }
    size_t n = kids.size();
    int gap = px(spacing, dpi);
    // layout returns before this for a box with no visible children, so n is at least 1.
    int mainAvail = (vertical ? inner.h : inner.w) - gap * static_cast<int>(n - 1);
    std::vector<int> sizes(n), hard(n), room(n), weights(n);
    int sum = 0;
    for (size_t i = 0; i < n; ++i) {
        Size mn = kids[i]->minimum(dpi), hm = kids[i]->hardMinimum(dpi), mx = kids[i]->maximum(dpi);
        sizes[i] = vertical ? mn.h : mn.w;
        hard[i] = vertical ? hm.h : hm.w;
        room[i] = (vertical ? mx.h : mx.w) - sizes[i];
        weights[i] = kids[i]->stretch;
        sum += sizes[i];
    }
    int extra = mainAvail - sum;
    if (extra < 0) {
        // Too little room: take it from the children that can give up
        // margins, in proportion to what each can give.
        std::vector<int> give(n), taken(n, 0);
        for (size_t i = 0; i < n; ++i) give[i] = sizes[i] - hard[i];
        // give serves as both weight and room, so each child loses in proportion to what it can
        // spare and never goes below its hard minimum.
        distribute(-extra, give, give, taken);
        for (size_t i = 0; i < n; ++i) sizes[i] -= taken[i];
    } else if (extra > 0) {
        bool anyStretch = std::any_of(weights.begin(), weights.end(), [](int w) { return w > 0; });
        if (!anyStretch) {
            // Without stretch factors every child that can grow shares alike.
            for (size_t i = 0; i < n; ++i) weights[i] = room[i] > 0 ? 1 : 0;
        }
        extra = distribute(extra, weights, room, sizes);
    }
    int leftover = std::max(0, extra);
    // Pixels no child could take become free space, placed before the first child by the box's
    // alignment; Center puts half of it first.
    int pos = (vertical ? inner.y : inner.x) + alignOffset(leftover, 0, vertical ? vAlign : hAlign);
    for (size_t i = 0; i < n; ++i) {
        Size mx = kids[i]->maximum(dpi), mn = kids[i]->minimum(dpi);
        int crossAvail = vertical ? inner.w : inner.h;
        int cross = std::min(crossAvail, vertical ? mx.w : mx.h);
        // Across the box a child fills up to its maximum, and never drops below its minimum unless
        // the box itself is narrower.
        cross = std::max(cross, std::min(vertical ? mn.w : mn.h, crossAvail));
        int crossPos = alignOffset(crossAvail, cross, vertical ? hAlign : vAlign);
        Rect r = vertical ? Rect{inner.x + crossPos, pos, cross, sizes[i]}
                          : Rect{pos, inner.y + crossPos, sizes[i], cross};
        kids[i]->layout(r, dpi);
        pos += sizes[i] + gap;
    }
}

void LayoutNode::layoutGrid(const Rect& inner, int dpi) {
    std::vector<LayoutNode*> kids;
    for (auto& c : children) {
        if (c && c->visible) kids.push_back(c.get());
    }
    int cols = std::max(1, gridColumns);
    int rows = static_cast<int>((kids.size() + cols - 1) / cols);
    int gap = px(spacing, dpi);
    // Columns share the width evenly; rows take their tallest child.
    int colW = std::max(0, (inner.w - gap * (cols - 1)) / cols);
    std::vector<int> rowH(rows, 0);
    for (size_t i = 0; i < kids.size(); ++i) {
        rowH[i / cols] = std::max(rowH[i / cols], kids[i]->minimum(dpi).h);
    }
    int y = inner.y;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            size_t i = static_cast<size_t>(row * cols + col);
            if (i >= kids.size()) break;
            Size mx = kids[i]->maximum(dpi);
            // A cell is colW by the row's height; a child whose maximum is smaller is aligned
            // inside the cell.
            int w = std::min(colW, mx.w), h = std::min(rowH[row], mx.h);
            int x = inner.x + col * (colW + gap) + alignOffset(colW, w, hAlign);
            kids[i]->layout(Rect{x, y + alignOffset(rowH[row], h, vAlign), w, h}, dpi);
        }
        y += rowH[row] + gap;
    }
}

}  // namespace ovrin::ui
