// Pictures the painter draws as bitmaps because GDI cannot draw them
// smoothly: the anti-aliased circle, rounded rectangles and the refresh
// button's disc and arrow; and the form GDI blends them in.
#pragma once

#include <utility>
#include <vector>

#include "ui/image.h"
#include "ui/palette.h"

namespace ovrin::ui {

// A (d+2) x (d+2) picture with a disc of diameter d centred at 1 + d/2;
// alpha carries the coverage, colour components stay unscaled.
Image rasterizeFilledCircle(int d, Color color);

struct PointF {
    double x, y;
};
// Fills closed polygons with the non-zero rule into `img`, 4 x 4 samples
// per pixel for the coverage, composited source-over.
void fillPolygonsNonZero(Image& img, const std::vector<std::vector<PointF>>& polygons, Color color);

// The refresh glyph's outline on its 24 x 24 grid, flattened and scaled.
std::vector<PointF> refreshGlyphOutline(double scale);

// The refresh button picture of d x d pixels: a disc with the arrow.
Image makeRefreshBitmap(int d, Color disc);

// Source-over of `src` onto `dst` at (x, y), straight alpha.
void compositeOver(Image& dst, const Image& src, int x, int y);

// Rows [rowFrom, rowTo) of a w x h rectangle whose corners are quarter
// ellipses of ew x eh (clamped to the rectangle), its edges on pixel
// boundaries: a w x (rowTo - rowFrom) picture, alpha carrying the coverage.
// Only the rows the corners reach need drawing this way.
Image rasterizeRoundedRect(int w, int h, int ew, int eh, int rowFrom, int rowTo, Color color);

// The picture as premultiplied BGRA, the layout GDI's alpha blend takes;
// `out` holds width * height * 4 bytes.
void toPremultipliedBGRA(const Image& img, uint8_t* out);

}  // namespace ovrin::ui
