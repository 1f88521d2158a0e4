#include "qr/reader/detector.h"

#include <algorithm>
#include <cmath>

#include "qr/reader/geometry.h"
#include "qr/reader/qr_spec.h"

namespace ovrin::qr {

namespace {

// Dark test with a little tolerance for points just off the edge.
bool darkAt(const BitMatrix& m, Point p) {
    int x = int(std::floor(p.x)), y = int(std::floor(p.y));
    if (!m.inside(x, y)) return false;
    return m.get(x, y);
}

constexpr int kMaxAlignmentMisses = 2;

// Best match of the 5x5 alignment pattern (dark ring, light ring, dark
// centre) within `radius` of `estimate`, with module steps `u` (along the
// top edge) and `v` (down the left edge). Nothing when no place matches
// well.
std::optional<Point> matchAlignmentPattern(const BitMatrix& m, Point estimate, Point u, Point v, double radius,
                                           double step) {
    int bestScore = -1;
    Point best{};
    double bestDistance = 0;
    for (double dy = -radius; dy <= radius; dy += step) {
        for (double dx = -radius; dx <= radius; dx += step) {
            Point c{estimate.x + dx, estimate.y + dy};
            // Under perspective the modules near this corner are larger or
            // smaller than the finders suggest; a few scales cover that. A
            // scale is given up at the third mismatch, as 23 of 25 must match.
            int score = 0;
            for (double scale : {1.0, 1.2, 0.85, 1.4}) {
                int misses = 0;
                for (int j = -2; j <= 2 && misses <= kMaxAlignmentMisses; ++j) {
                    for (int i = -2; i <= 2 && misses <= kMaxAlignmentMisses; ++i) {
                        bool wantDark = std::max(std::abs(i), std::abs(j)) != 1;
                        misses += darkAt(m, c + u * (i * scale) + v * (j * scale)) == wantDark ? 0 : 1;
                    }
                }
                score = std::max(score, 25 - misses);
                if (score == 25) break;
            }
            double dist = dx * dx + dy * dy;
            if (score > bestScore || (score == bestScore && dist < bestDistance)) {
                bestScore = score;
                best = c;
                bestDistance = dist;
            }
        }
    }
    if (bestScore < 25 - kMaxAlignmentMisses) return std::nullopt;
    return best;
}

// The alignment pattern near its affine estimate. A strongly tilted symbol
// (its finders differ in size) moves it several modules away, so then a
// wider area is searched second.
std::optional<Point> findAlignmentPattern(const BitMatrix& m, Point estimate, Point u, Point v, double module,
                                          bool tilted) {
    double step = std::max(1.0, module / 2.5);
    for (double modules : {5.0, 9.0}) {
        if (modules > 5 && !tilted) break;
        if (std::optional<Point> p = matchAlignmentPattern(m, estimate, u, v, std::max(modules * module, 6.0), step))
            return p;
    }
    return std::nullopt;
}

// The affine map through three point pairs.
PerspectiveTransform affineThrough(Point f0, Point f1, Point f2, Point t0, Point t1, Point t2) {
    Point from[4] = {f0, f1, f1 + f2 - f0, f2}, to[4] = {t0, t1, t1 + t2 - t0, t2};
    return PerspectiveTransform::quadToQuad(from, to);
}

// Larger symbols carry a grid of alignment patterns. They are looked for
// one by one, nearest to the top-left finder first, each where the three
// nearest points already known put it; then one transform is fitted to
// every point found. A tilted symbol's modules otherwise drift far from
// the three finders.
std::optional<PerspectiveTransform> refineWithAlignmentPatterns(const BitMatrix& m, int version, Point tl, Point tr,
                                                                Point bl) {
    std::vector<int> centers = alignmentPatternCenters(version);
    if (centers.size() < 3) return std::nullopt;
    int dim = dimensionOfVersion(version);
    std::vector<Point> from = {{3.5, 3.5}, {dim - 3.5, 3.5}, {3.5, dim - 3.5}}, to = {tl, tr, bl};
    std::vector<Point> pending;
    size_t last = centers.size() - 1;
    for (size_t i = 0; i < centers.size(); ++i)
        for (size_t j = 0; j < centers.size(); ++j)
            if (!((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)))
                pending.push_back(Point{centers[j] + 0.5, centers[i] + 0.5});
    std::stable_sort(pending.begin(), pending.end(), [](Point a, Point b) { return a.x + a.y < b.x + b.y; });

    std::vector<size_t> order;
    for (Point q : pending) {
        order.resize(from.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return distance(from[a], q) < distance(from[b], q); });
        // The nearest two, and the nearest third point off their line.
        size_t a = order[0], b = order[1], c = order.size();
        for (size_t k = 2; k < order.size(); ++k) {
            Point ab = from[b] - from[a], ac = from[order[k]] - from[a];
            if (std::abs(cross(ab, ac)) > 0.3 * std::hypot(ab.x, ab.y) * std::hypot(ac.x, ac.y)) {
                c = order[k];
                break;
            }
        }
        if (c == order.size()) continue;
        PerspectiveTransform local = affineThrough(from[a], from[b], from[c], to[a], to[b], to[c]);
        Point p = local.map(q);
        Point u = local.map(q + Point{1, 0}) - p, v = local.map(q + Point{0, 1}) - p;
        double module = (std::hypot(u.x, u.y) + std::hypot(v.x, v.y)) / 2;
        if (!std::isfinite(module) || module <= 0) continue;
        if (std::optional<Point> hit = matchAlignmentPattern(m, p, u, v, 2.5 * module, std::max(0.5, module / 4))) {
            from.push_back(q);
            to.push_back(*hit);
        }
    }
    if (from.size() < 6) return std::nullopt;
    // A data area can look like an alignment pattern: fit, drop the points
    // far from the fit, fit again.
    std::optional<PerspectiveTransform> first = PerspectiveTransform::fit(from, to);
    if (!first) return std::nullopt;
    std::vector<Point> keptFrom, keptTo;
    for (size_t i = 0; i < from.size(); ++i) {
        Point p = first->map(from[i]);
        Point u = first->map(from[i] + Point{1, 0}) - p;
        if (i < 3 || distance(p, to[i]) <= std::hypot(u.x, u.y)) {
            keptFrom.push_back(from[i]);
            keptTo.push_back(to[i]);
        }
    }
    if (keptFrom.size() < 6) return std::nullopt;
    return PerspectiveTransform::fit(keptFrom, keptTo);
}

}  // namespace

std::vector<FinderTriple> finderTriples(const std::vector<FinderPattern>& finders) {
    std::vector<FinderTriple> triples;
    int n = int(finders.size());
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            for (int c = b + 1; c < n; ++c) {
                const FinderPattern* f[3] = {&finders[size_t(a)], &finders[size_t(b)], &finders[size_t(c)]};
                int idx[3] = {a, b, c};
                double sizes[3] = {f[0]->moduleSize, f[1]->moduleSize, f[2]->moduleSize};
                double minSize = std::min({sizes[0], sizes[1], sizes[2]});
                double maxSize = std::max({sizes[0], sizes[1], sizes[2]});
                if (maxSize > minSize * 1.6) continue;
                // The corner finder is the one opposite the longest side.
                double dAB = distance(f[0]->center, f[1]->center);
                double dBC = distance(f[1]->center, f[2]->center);
                double dAC = distance(f[0]->center, f[2]->center);
                int corner;
                double hyp, leg1, leg2;
                if (dBC >= dAB && dBC >= dAC) {
                    corner = 0, hyp = dBC, leg1 = dAB, leg2 = dAC;
                } else if (dAC >= dAB && dAC >= dBC) {
                    corner = 1, hyp = dAC, leg1 = dAB, leg2 = dBC;
                } else {
                    corner = 2, hyp = dAB, leg1 = dAC, leg2 = dBC;
                }
                double legRatio = std::max(leg1, leg2) / std::min(leg1, leg2);
                if (legRatio > 1.6) continue;
                double pythagoras = std::abs(hyp * hyp - (leg1 * leg1 + leg2 * leg2)) / (hyp * hyp);
                if (pythagoras > 0.35) continue;
                double modules = (leg1 + leg2) / 2 / ((minSize + maxSize) / 2);
                if (modules < 12 || modules > 180) continue;
                int p = idx[(corner + 1) % 3], q = idx[(corner + 2) % 3];
                Point tl = finders[size_t(idx[corner])].center;
                // Image y grows downwards: top-right then bottom-left turn clockwise.
                if (cross(finders[size_t(p)].center - tl, finders[size_t(q)].center - tl) < 0) std::swap(p, q);
                double score = (legRatio - 1) + pythagoras + (maxSize / minSize - 1);
                triples.push_back(FinderTriple{idx[corner], p, q, score});
            }
        }
    }
    std::stable_sort(triples.begin(), triples.end(),
                     [](const FinderTriple& x, const FinderTriple& y) { return x.score < y.score; });
    return triples;
}

namespace {

// The finder's width along `toward` (from its centre), measured from edge
// to edge of its outer dark ring, divided by 7. Runs across a finder are
// longer than 7 modules when the symbol is turned, so the module size used
// for the symbol's size is measured along its own axes. Nothing when the
// runs do not look like a finder.
std::optional<double> moduleSizeAlong(const BitMatrix& m, const FinderPattern& f, Point toward) {
    Point d = toward - f.center;
    double len = std::hypot(d.x, d.y);
    if (len == 0) return std::nullopt;
    d = d * (1.0 / len);
    double limit = f.moduleSize * 8;
    double total = 0;
    for (double sign : {1.0, -1.0}) {
        // Core (dark), ring (light), outer ring (dark), then the light edge.
        int transitions = 0;
        bool wasDark = true;
        double t = 0;
        for (; t < limit; t += 0.5) {
            Point p = f.center + d * (t * sign);
            int x = int(std::floor(p.x)), y = int(std::floor(p.y));
            bool dark = m.inside(x, y) && m.get(x, y);
            if (dark != wasDark) {
                wasDark = dark;
                if (++transitions == 3) break;
            }
        }
        if (transitions < 3) return std::nullopt;
        total += t;
    }
    return total / 7;
}

}  // namespace

std::vector<int> candidateDimensions(const BitMatrix& image, const FinderPattern& tl, const FinderPattern& tr,
                                     const FinderPattern& bl) {
    double topModule = (tl.moduleSize + tr.moduleSize) / 2;
    double leftModule = (tl.moduleSize + bl.moduleSize) / 2;
    std::optional<double> a = moduleSizeAlong(image, tl, tr.center), b = moduleSizeAlong(image, tr, tl.center);
    std::optional<double> c = moduleSizeAlong(image, tl, bl.center), e = moduleSizeAlong(image, bl, tl.center);
    if (a && b) topModule = (*a + *b) / 2;
    if (c && e) leftModule = (*c + *e) / 2;
    double top = distance(tl.center, tr.center) / topModule;
    double left = distance(tl.center, bl.center) / leftModule;
    double estimate = (top + left) / 2 + 7;
    // The nearest valid sizes, nearest first.
    int lower = int(std::floor((estimate - 17) / 4)) * 4 + 17;
    std::vector<int> dims;
    int first = estimate - lower < lower + 4 - estimate ? lower : lower + 4;
    int second = first == lower ? lower + 4 : lower;
    for (int d : {first, second})
        if (versionOfDimension(d) != 0) dims.push_back(d);
    return dims;
}

std::optional<BitMatrix> sampleSymbol(const BitMatrix& image, const FinderPattern& tl, const FinderPattern& tr,
                                      const FinderPattern& bl, int dimension, bool refine) {
    int version = versionOfDimension(dimension);
    if (version == 0) return std::nullopt;
    double span = dimension - 7;
    Point u = (tr.center - tl.center) * (1.0 / span);
    Point v = (bl.center - tl.center) * (1.0 / span);
    double module = (tl.moduleSize + tr.moduleSize + bl.moduleSize) / 3;

    Point from[4], to[4];
    from[0] = {3.5, 3.5};
    from[1] = {dimension - 3.5, 3.5};
    from[3] = {3.5, dimension - 3.5};
    to[0] = tl.center;
    to[1] = tr.center;
    to[3] = bl.center;
    // The fourth corner: the bottom-right alignment pattern when there is
    // one and it can be found, else the parallelogram's corner.
    from[2] = {dimension - 3.5, dimension - 3.5};
    to[2] = tr.center + bl.center - tl.center;
    if (version >= 2 && !refine) {
        double inset = dimension - 6.5 - 3.5;
        Point estimate = tl.center + u * inset + v * inset;
        double largest = std::max({tl.moduleSize, tr.moduleSize, bl.moduleSize});
        double smallest = std::min({tl.moduleSize, tr.moduleSize, bl.moduleSize});
        if (std::optional<Point> found = findAlignmentPattern(image, estimate, u, v, module, largest > smallest * 1.1)) {
            from[2] = {dimension - 6.5, dimension - 6.5};
            to[2] = *found;
        }
    }
    PerspectiveTransform t = PerspectiveTransform::quadToQuad(from, to);
    if (refine) {
        // The refinement finds the alignment patterns itself.
        std::optional<PerspectiveTransform> refined =
            refineWithAlignmentPatterns(image, version, tl.center, tr.center, bl.center);
        if (!refined) return std::nullopt;
        t = *refined;
    }

    BitMatrix grid(dimension, dimension);
    int outside = 0;
    for (int y = 0; y < dimension; ++y) {
        for (int x = 0; x < dimension; ++x) {
            Point p = t.map(Point{x + 0.5, y + 0.5});
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
            int ix = int(std::floor(p.x)), iy = int(std::floor(p.y));
            if (!image.inside(ix, iy)) {
                if (++outside > dimension) return std::nullopt;
                continue;
            }
            grid.set(x, y, image.get(ix, iy));
        }
    }
    return grid;
}

}  // namespace ovrin::qr
