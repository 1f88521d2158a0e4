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

// How many of the 25 modules of the 5x5 alignment pattern (dark ring, light
// ring, dark centre) match at `c`, with module steps `u` (along the top
// edge) and `v` (down the left edge). Under perspective the modules near a
// pattern are larger or smaller than predicted; a few scales cover that. A
// scale is given up at the third mismatch, as 23 of 25 must match.
int alignmentScore(const BitMatrix& m, Point c, Point u, Point v) {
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
    return score;
}

// The dark centre and the light ring one module off it along both axes:
// true for a place at most one of these five samples rules out. It holds
// at every scale the full match tries, and most places fail it after one or
// two samples.
bool mayBeAlignmentCenter(const BitMatrix& m, Point c, Point u, Point v) {
    int misses = darkAt(m, c) ? 0 : 1;
    for (Point d : {u, u * -1.0, v, v * -1.0}) {
        if (darkAt(m, c + d) && ++misses > 1) return false;
    }
    return misses <= 1;
}

// The alignment pattern within `radius` modules of `estimate`: the place
// that matches best, nearest the estimate among equals, moved to the middle
// of the equally good places around it (a blurred pattern matches over a
// small area around its centre). Nothing when no place matches well.
std::optional<Point> matchAlignmentPattern(const BitMatrix& m, Point estimate, Point u, Point v, double radius) {
    double module = (std::hypot(u.x, u.y) + std::hypot(v.x, v.y)) / 2;
    if (!std::isfinite(module) || module <= 0) return std::nullopt;
    double reach = std::max(radius * module, 3.0);
    double step = std::max(1.0, module / 2.5);
    struct Place {
        Point c;
        int score;
    };
    std::vector<Place> places;
    int bestScore = 25 - kMaxAlignmentMisses;
    for (double dy = -reach; dy <= reach; dy += step) {
        for (double dx = -reach; dx <= reach; dx += step) {
            Point c{estimate.x + dx, estimate.y + dy};
            if (!mayBeAlignmentCenter(m, c, u, v)) continue;
            int score = alignmentScore(m, c, u, v);
            if (score < bestScore) continue;
            bestScore = score;
            places.push_back(Place{c, score});
        }
    }
    const Place* nearest = nullptr;
    for (const Place& p : places)
        if (p.score == bestScore && (!nearest || distance(p.c, estimate) < distance(nearest->c, estimate)))
            nearest = &p;
    if (!nearest) return std::nullopt;
    Point sum{};
    int n = 0;
    for (const Place& p : places) {
        if (p.score == bestScore && distance(p.c, nearest->c) <= module) {
            sum = sum + p.c;
            ++n;
        }
    }
    return sum * (1.0 / n);
}

// Module steps of `t` at module position `q`.
Point stepX(const PerspectiveTransform& t, Point q) { return t.map(q + Point{1, 0}) - t.map(q); }
Point stepY(const PerspectiveTransform& t, Point q) { return t.map(q + Point{0, 1}) - t.map(q); }

// Larger symbols carry a grid of alignment patterns. They are looked for
// one by one, nearest to the top-left finder first, each where the
// transform fitted to the points already known puts it, corrected by the
// error that transform makes at the nearest known point; then one transform
// is fitted to every point found. A tilted symbol's modules otherwise drift
// far from where the three finders and one alignment pattern put them.
std::optional<PerspectiveTransform> refineWithAlignmentPatterns(const BitMatrix& m, int version,
                                                                const SymbolCorners& corners,
                                                                const PerspectiveTransform& initial) {
    std::vector<int> centers = alignmentPatternCenters(version);
    if (centers.size() < 3) return std::nullopt;
    int dim = dimensionOfVersion(version);
    std::vector<Point> from = {{3.5, 3.5}, {dim - 3.5, 3.5}, {3.5, dim - 3.5}};
    std::vector<Point> to = {corners.topLeft.center, corners.topRight.center, corners.bottomLeft.center};
    std::vector<Point> pending;
    size_t last = centers.size() - 1;
    for (size_t i = 0; i < centers.size(); ++i)
        for (size_t j = 0; j < centers.size(); ++j)
            if (!((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)))
                pending.push_back(Point{centers[j] + 0.5, centers[i] + 0.5});
    std::stable_sort(pending.begin(), pending.end(), [](Point a, Point b) { return a.x + a.y < b.x + b.y; });

    PerspectiveTransform current = initial;
    for (Point q : pending) {
        size_t nearest = 0;
        for (size_t k = 1; k < from.size(); ++k)
            if (distance(from[k], q) < distance(from[nearest], q)) nearest = k;
        Point p = current.map(q) + (to[nearest] - current.map(from[nearest]));
        std::optional<Point> hit = matchAlignmentPattern(m, p, stepX(current, q), stepY(current, q), 2.5);
        if (!hit) continue;
        from.push_back(q);
        to.push_back(*hit);
        // Fewer points, some of them on one edge, fit no transform reliably.
        if (from.size() >= 6)
            if (std::optional<PerspectiveTransform> fitted = PerspectiveTransform::fit(from, to)) current = *fitted;
    }
    if (from.size() < 6) return std::nullopt;
    // A data area can look like an alignment pattern: fit, drop the points
    // far from the fit, fit again.
    std::optional<PerspectiveTransform> first = PerspectiveTransform::fit(from, to);
    if (!first) return std::nullopt;
    std::vector<Point> keptFrom, keptTo;
    for (size_t i = 0; i < from.size(); ++i) {
        Point p = first->map(from[i]);
        Point u = stepX(*first, from[i]);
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
                // Only perspective makes one symbol's finders differ in size;
                // a steep view makes the near ones up to about twice the far.
                if (maxSize > minSize * 2.0) continue;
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

// The module size of a finder along `toward` (from its centre): the
// middles of its outer dark ring on both sides lie 6 modules apart. Blur and
// ink spread widen dark runs and narrow light ones, but move neither
// middle. Runs across a finder are longer than 7 modules when the symbol is
// turned, so the module size used for the symbol's size is measured along
// its own axes. Nothing when the runs do not look like a finder.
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
        double ringStart = 0;
        double t = 0;
        for (; t < limit; t += 0.5) {
            Point p = f.center + d * (t * sign);
            int x = int(std::floor(p.x)), y = int(std::floor(p.y));
            bool dark = m.inside(x, y) && m.get(x, y);
            if (dark != wasDark) {
                wasDark = dark;
                if (++transitions == 2) ringStart = t;
                if (transitions == 3) break;
            }
        }
        if (transitions < 3) return std::nullopt;
        total += (ringStart + t) / 2;
    }
    return total / 6;
}

}  // namespace

SymbolCorners measureCorners(const BitMatrix& image, const FinderPattern& tl, const FinderPattern& tr,
                             const FinderPattern& bl) {
    SymbolCorners c{tl, tr, bl};
    // Module sizes at both ends of each edge, measured along it.
    double topNear = moduleSizeAlong(image, tl, tr.center).value_or(tl.moduleSize);
    double topFar = moduleSizeAlong(image, tr, tl.center).value_or(tr.moduleSize);
    double leftNear = moduleSizeAlong(image, tl, bl.center).value_or(tl.moduleSize);
    double leftFar = moduleSizeAlong(image, bl, tl.center).value_or(bl.moduleSize);
    // Along a line seen in perspective, positions follow t / (1 + g t) and
    // module sizes 1 / (1 + g t)^2. With the sizes s0 and s1 at both ends of
    // a stretch of length L, it holds L / sqrt(s0 s1) modules, and the
    // weight at its far end is sqrt(s0 / s1). (The plain mean of s0 and s1
    // undercounts a strongly tilted symbol by several modules.)
    c.topModules = distance(tl.center, tr.center) / std::sqrt(topNear * topFar);
    c.leftModules = distance(tl.center, bl.center) / std::sqrt(leftNear * leftFar);
    c.topRatio = std::clamp(std::sqrt(topNear / topFar), 0.6, 1.6);
    c.leftRatio = std::clamp(std::sqrt(leftNear / leftFar), 0.6, 1.6);
    return c;
}

std::vector<int> candidateDimensions(const SymbolCorners& corners) {
    double estimate = (corners.topModules + corners.leftModules) / 2 + 7;
    // The nearest valid sizes, nearest first.
    int lower = int(std::floor((estimate - 17) / 4)) * 4 + 17;
    std::vector<int> dims;
    int first = estimate - lower < lower + 4 - estimate ? lower : lower + 4;
    int second = first == lower ? lower + 4 : lower;
    for (int d : {first, second})
        if (versionOfDimension(d) != 0) dims.push_back(d);
    return dims;
}

namespace {

// The transform from module to picture coordinates that the three finders
// and the perspective along the two edges give for a symbol of
// `dimension` modules: its fourth corner lies where both edges' weights put
// it.
PerspectiveTransform cornerTransform(const SymbolCorners& c, int dimension) {
    double rt = c.topRatio, rl = c.leftRatio;
    Point tl = c.topLeft.center, tr = c.topRight.center, bl = c.bottomLeft.center;
    Point br = tr + bl - tl;
    if (rt + rl - 1 > 0.3) br = (tr * rt + bl * rl - tl) * (1.0 / (rt + rl - 1));
    double far = dimension - 3.5;
    Point from[4] = {{3.5, 3.5}, {far, 3.5}, {far, far}, {3.5, far}};
    Point to[4] = {tl, tr, br, bl};
    return PerspectiveTransform::quadToQuad(from, to);
}

// Module steps at a finder along the symbol's axes: their directions from
// `t`, their lengths measured on the finder itself (near the finders the
// transform's scale depends on the size guessed).
void finderAxes(const BitMatrix& image, const FinderPattern& f, const PerspectiveTransform& t, Point q, Point& u,
                Point& v) {
    Point dx = stepX(t, q), dy = stepY(t, q);
    double lx = std::hypot(dx.x, dx.y), ly = std::hypot(dy.x, dy.y);
    u = dx * (moduleSizeAlong(image, f, f.center + dx).value_or(lx) / lx);
    v = dy * (moduleSizeAlong(image, f, f.center + dy).value_or(ly) / ly);
}

}  // namespace

TimingScore timingPatternScore(const BitMatrix& image, const SymbolCorners& corners, int dimension) {
    PerspectiveTransform t = cornerTransform(corners, dimension);
    int row = 0, column = 0, total = 0;
    for (int i = 8; i <= dimension - 9; ++i, ++total) {
        bool wantDark = i % 2 == 0;
        row += darkAt(image, t.map(Point{i + 0.5, 6.5})) == wantDark ? 1 : 0;
        column += darkAt(image, t.map(Point{6.5, i + 0.5})) == wantDark ? 1 : 0;
    }
    if (total == 0) return {};
    return TimingScore{double(row) / total, double(column) / total};
}

std::optional<int> readVersionNearFinders(const BitMatrix& image, const SymbolCorners& corners) {
    double estimate = (corners.topModules + corners.leftModules) / 2 + 7;
    if (estimate < 38) return std::nullopt;
    int dim = int(std::lround(estimate));
    PerspectiveTransform t = cornerTransform(corners, dim);
    Point tru, trv, blu, blv;
    finderAxes(image, corners.topRight, t, Point{dim - 3.5, 3.5}, tru, trv);
    finderAxes(image, corners.bottomLeft, t, Point{3.5, dim - 3.5}, blu, blv);
    if (!std::isfinite(tru.x + trv.x + blu.x + blv.x)) return std::nullopt;
    // Bit i sits at column dim - 11 + i % 3, row i / 3 next to the top-right
    // finder, and mirrored about the diagonal next to the bottom-left one;
    // positions here are module centres relative to the finder centres.
    int copy1 = 0, copy2 = 0;
    for (int i = 0; i < 18; ++i) {
        double across = -7 + i % 3, along = i / 3 - 3;
        if (darkAt(image, corners.topRight.center + tru * across + trv * along)) copy1 |= 1 << i;
        if (darkAt(image, corners.bottomLeft.center + blu * along + blv * across)) copy2 |= 1 << i;
    }
    std::optional<int> version = decodeVersionBits(copy1, copy2);
    // A version far from the estimate was read from something else.
    if (!version || std::abs(dimensionOfVersion(*version) - estimate) > estimate / 4) return std::nullopt;
    return version;
}

std::optional<BitMatrix> sampleSymbol(const BitMatrix& image, const SymbolCorners& corners, int dimension,
                                      bool refine) {
    int version = versionOfDimension(dimension);
    if (version == 0) return std::nullopt;
    PerspectiveTransform t = cornerTransform(corners, dimension);
    // The bottom-right alignment pattern, when there is one and it is
    // found, pins the fourth corner. It is looked for farther away when the
    // symbol is seen in perspective, as the corner estimate is less sure.
    if (version >= 2) {
        Point q{dimension - 6.5, dimension - 6.5};
        const FinderPattern* f[3] = {&corners.topLeft, &corners.topRight, &corners.bottomLeft};
        double largest = std::max({f[0]->moduleSize, f[1]->moduleSize, f[2]->moduleSize});
        double smallest = std::min({f[0]->moduleSize, f[1]->moduleSize, f[2]->moduleSize});
        bool tilted = largest > smallest * 1.1 || std::abs(corners.topRatio - 1) > 0.04 ||
                      std::abs(corners.leftRatio - 1) > 0.04;
        if (std::optional<Point> found = matchAlignmentPattern(image, t.map(q), stepX(t, q), stepY(t, q), tilted ? 7 : 4)) {
            double far = dimension - 3.5;
            Point from[4] = {{3.5, 3.5}, {far, 3.5}, q, {3.5, far}};
            Point to[4] = {corners.topLeft.center, corners.topRight.center, *found, corners.bottomLeft.center};
            t = PerspectiveTransform::quadToQuad(from, to);
        }
    }
    if (refine) {
        std::optional<PerspectiveTransform> refined = refineWithAlignmentPatterns(image, version, corners, t);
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
