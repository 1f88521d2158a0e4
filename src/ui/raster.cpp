/*
 * Draws anti-aliased shapes in software into straight-alpha RGBA images. A circle gets analytic
 * coverage per pixel. Polygons are filled by supersampled scanline crossings into a separate
 * layer, which compositeOver then blends onto the target; rounded rectangles and the refresh arrow
 * are drawn this way. toPremultipliedBGRA converts a finished image into the layout the Windows
 * blend takes.
 */
#include "ui/raster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ovrin::ui {

Image rasterizeFilledCircle(int d, Color color) {
    Image img(d + 2, d + 2);
    // The image has one pixel of margin on each side, so the centre is at 1 + d/2 on both axes.
    // For d = 10 the centre is at 6 in a 12 x 12 image.
    double c = 1 + d / 2.0, r = d / 2.0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            double delta = std::hypot(x + 0.5 - c, y + 0.5 - c);
            // Coverage ramps linearly over one pixel across the edge. A pixel centre 0.2 outside
            // the radius gets coverage 0.3, which rounds to alpha 77.
            double coverage = delta <= r - 0.5 ? 1.0 : delta >= r + 0.5 ? 0.0 : r + 0.5 - delta;
            uint8_t* p = img.pixel(x, y);
            p[0] = color.r;
            p[1] = color.g;
            p[2] = color.b;
            p[3] = static_cast<uint8_t>(std::lround(255 * coverage));
        }
    }
    return img;
}

void compositeOver(Image& dst, const Image& src, int ox, int oy) {
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            int dx = ox + x, dy = oy + y;
            // Pixels falling outside dst are skipped, so a negative offset crops src instead of
            // failing.
            if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
            const uint8_t* s = src.pixel(x, y);
            uint8_t* d = dst.pixel(dx, dy);
            double sa = s[3] / 255.0, da = d[3] / 255.0;
            // This is Porter-Duff source-over with straight alpha. The output alpha is sa + da(1 -
            // sa), and each colour is the alpha-weighted mix divided back by it. A fully
            // transparent result gets colour 0.
            double oa = sa + da * (1 - sa);
            for (int k = 0; k < 3; ++k) {
                double v = oa > 0 ? (s[k] * sa + d[k] * da * (1 - sa)) / oa : 0;
                d[k] = static_cast<uint8_t>(std::lround(v));
            }
            d[3] = static_cast<uint8_t>(std::lround(oa * 255));
        }
    }
}

void fillPolygonsNonZero(Image& img, const std::vector<std::vector<PointF>>& polygons, Color color) {
    constexpr int sub = 4;
    Image layer(img.width, img.height);
    for (int y = 0; y < img.height; ++y) {
        std::vector<int> hits(static_cast<size_t>(img.width), 0);
        for (int sy = 0; sy < sub; ++sy) {
            // There are four sample rows per pixel row, at offsets 1/8, 3/8, 5/8 and 7/8.
            double py = y + (sy + 0.5) / sub;
            // Crossings of this sample row: x position and winding direction.
            std::vector<std::pair<double, int>> crossings;
            for (const auto& poly : polygons) {
                for (size_t i = 0; i < poly.size(); ++i) {
                    PointF a = poly[i], b = poly[(i + 1) % poly.size()];
                    // An edge counts only when its endpoints lie on opposite sides of the sample
                    // row, which skips horizontal edges. The half-open test counts a vertex lying
                    // exactly on the row for one adjoining edge only.
                    if ((a.y <= py) == (b.y <= py)) continue;
                    double x = a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y);
                    // Edges whose y increases add 1 and the others subtract 1, which gives the
                    // winding direction.
                    crossings.push_back({x, a.y < b.y ? 1 : -1});
                }
            }
            // Once sorted by x, the crossings can be summed from the left, stopping at the first
            // one beyond the sample.
            std::sort(crossings.begin(), crossings.end());
            for (int x = 0; x < img.width; ++x) {
                for (int sx = 0; sx < sub; ++sx) {
                    double px = x + (sx + 0.5) / sub;
                    int winding = 0;
                    for (const auto& [cx, dir] : crossings) {
                        // Only crossings at or left of the sample add to its winding number; any
                        // nonzero sum puts the sample inside.
                        if (cx > px) break;
                        winding += dir;
                    }
                    if (winding != 0) ++hits[static_cast<size_t>(x)];
                }
            }
        }
        for (int x = 0; x < img.width; ++x) {
            uint8_t* p = layer.pixel(x, y);
            p[0] = color.r;
            p[1] = color.g;
            p[2] = color.b;
            // There are 16 samples per pixel, so 8 hits give 8 * 255 / 16 = 127.
            p[3] = static_cast<uint8_t>(hits[static_cast<size_t>(x)] * 255 / (sub * sub));
        }
    }
    // The fill is blended in as a layer, so whatever img already holds, such as the refresh disc,
    // shows through partly covered edge pixels.
    compositeOver(img, layer, 0, 0);
}

std::vector<PointF> refreshGlyphOutline(double scale) {
    std::vector<PointF> pts;
    // The outline lives on a 24 x 24 grid. Each cubic is flattened into 16 chords starting from
    // the current point, which the lambdas advance.
    PointF cur{17.65, 6.35};
    pts.push_back(cur);
    auto cubic = [&](PointF c1, PointF c2, PointF end) {
        constexpr int steps = 16;
        for (int i = 1; i <= steps; ++i) {
            double t = static_cast<double>(i) / steps, u = 1 - t;
            // This is the Bernstein form of the cubic Bezier at t, with cur as the start point.
            pts.push_back({u * u * u * cur.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * end.x,
                           u * u * u * cur.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * end.y});
        }
        cur = end;
    };
    auto line = [&](PointF end) {
        pts.push_back(end);
        cur = end;
    };
    // The path runs along the outer arc, steps in to the inner arc, runs back along it, and ends
    // with the arrow head. The filler joins the last point to the first, which closes the shape.
    cubic({16.2, 4.9}, {14.21, 4}, {12, 4});
    cubic({7.58, 4}, {4.01, 7.58}, {4.01, 12});
    cubic({4.01, 16.42}, {7.58, 20}, {12, 20});
    cubic({15.73, 20}, {18.84, 17.45}, {19.73, 14});
    line({17.65, 14});
    cubic({16.83, 16.33}, {14.61, 18}, {12, 18});
    cubic({8.69, 18}, {6, 15.31}, {6, 12});
    cubic({6, 8.69}, {8.69, 6}, {12, 6});
    cubic({13.66, 6}, {15.14, 6.69}, {16.22, 7.78});
    line({13, 11});
    line({20, 11});
    line({20, 4});
    for (PointF& p : pts) {
        p.x *= scale;
        p.y *= scale;
    }
    return pts;
}

Image makeRefreshBitmap(int d, Color disc) {
    // A non-positive size gives an empty image.
    if (d <= 0) return {};
    Image out(d, d);
    // The raster's centre sits at 1 + d/2; shift it onto d/2.
    compositeOver(out, rasterizeFilledCircle(d, disc), -1, -1);
    // The arrow fills 16/28 of the disc, centred; the filler samples each
    // pixel 4 x 4, so it is drawn at its final size.
    double glyph = 16.0 * d / 28, offset = (d - glyph) / 2;
    // The scale maps the 24-unit grid onto glyph pixels. For d = 28, glyph is 16, the scale is
    // 16/24 and the offset is 6.
    std::vector<PointF> outline = refreshGlyphOutline(glyph / 24.0);
    for (PointF& p : outline) {
        p.x += offset;
        p.y += offset;
    }
    fillPolygonsNonZero(out, {outline}, colorRefreshGlyph);
    return out;
}

Image rasterizeRoundedRect(int w, int h, int ew, int eh, int rowFrom, int rowTo, Color color) {
    // Both row bounds are clamped into [0, h], with rowTo never below rowFrom, so a reversed range
    // yields an empty picture.
    rowFrom = std::clamp(rowFrom, 0, std::max(h, 0));
    rowTo = std::clamp(rowTo, rowFrom, std::max(h, 0));
    Image out(std::max(w, 0), rowTo - rowFrom);
    if (out.empty()) return out;
    ew = std::clamp(ew, 0, w);
    eh = std::clamp(eh, 0, h);
    // top is the full rectangle's top edge in the output's rows: drawing rows 5 to 10 puts the
    // rectangle's top at y = -5.
    double top = -rowFrom, a = ew / 2.0, b = eh / 2.0;
    std::vector<PointF> outline;
    // A zero corner size on either axis makes a plain four-point rectangle.
    if (ew == 0 || eh == 0) {
        outline = {{0, top}, {double(w), top}, {double(w), top + h}, {0, top + h}};
    } else {
        // Chords of a quarter ellipse stay within 1/20 pixel of the arc.
        int steps = std::max(4, static_cast<int>(std::ceil(2 * std::max(a, b))));
        // The corners go top-left, top-right, bottom-right, bottom-left, each sweeping 90 degrees
        // from its start angle. The points therefore run in one direction around the shape, and
        // the straight sides come from joining consecutive arcs.
        const struct { double cx, cy, from; } corners[4] = {
            {a, top + b, 180}, {w - a, top + b, 270}, {w - a, top + h - b, 0}, {a, top + h - b, 90}};
        for (const auto& c : corners) {
            for (int i = 0; i <= steps; ++i) {
                double t = (c.from + 90.0 * i / steps) * std::numbers::pi / 180;
                outline.push_back({c.cx + a * std::cos(t), c.cy + b * std::sin(t)});
            }
        }
    }
    fillPolygonsNonZero(out, {outline}, color);
    return out;
}

void toPremultipliedBGRA(const Image& img, uint8_t* out) {
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        const uint8_t* p = &img.rgba[i];
        unsigned a = p[3];
        // Components are premultiplied with rounding and written as blue, green, red, alpha. Red
        // 255 at alpha 128 becomes 128.
        out[i] = static_cast<uint8_t>((p[2] * a + 127) / 255);
        out[i + 1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
        out[i + 2] = static_cast<uint8_t>((p[0] * a + 127) / 255);
        out[i + 3] = static_cast<uint8_t>(a);
    }
}

}  // namespace ovrin::ui
