#include "qr/reader/finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace ovrin::qr {

namespace {

using Runs = std::array<int, 5>;

// Blur and ink spread move every dark/light edge by about the same amount,
// which makes dark runs longer and light runs shorter. The distances from
// one edge to the next edge of the same kind (a dark run plus its light
// neighbour) do not change, so those are compared with the 2:4:4:2 they
// have in a finder.
bool hasFinderRatio(const Runs& runs, double tolerance) {
    int total = 0;
    for (int r : runs) {
        if (r == 0) return false;
        total += r;
    }
    if (total < 7 || runs[2] < runs[1] || runs[2] < runs[3]) return false;
    double module = (runs[0] + 2.0 * runs[1] + 2.0 * runs[2] + 2.0 * runs[3] + runs[4]) / 12;
    double slack = module * tolerance * 1.2;
    return std::abs(runs[0] + runs[1] - 2 * module) < slack && std::abs(runs[3] + runs[4] - 2 * module) < slack &&
           std::abs(runs[1] + runs[2] - 4 * module) < 1.5 * slack &&
           std::abs(runs[2] + runs[3] - 4 * module) < 1.5 * slack;
}

int sum(const Runs& runs) { return runs[0] + runs[1] + runs[2] + runs[3] + runs[4]; }

// Measures the five runs through (x, y) along (dx, dy), (x, y) lying in the
// dark core. Returns the position of the core's centre along the line as an
// offset from (x, y) in steps, or NaN when the runs do not form a finder.
double crossCheck(const BitMatrix& m, int x, int y, int dx, int dy, int maxRun, double tolerance, Runs& runs) {
    runs = {};
    auto dark = [&](int i) { return m.get(x + i * dx, y + i * dy); };
    auto inside = [&](int i) { return m.inside(x + i * dx, y + i * dy); };
    int i = 0;
    while (inside(i) && dark(i)) {
        ++runs[2];
        --i;
    }
    if (!inside(i)) return NAN;
    while (inside(i) && !dark(i) && runs[1] <= maxRun) {
        ++runs[1];
        --i;
    }
    if (!inside(i) || runs[1] > maxRun) return NAN;
    while (inside(i) && dark(i) && runs[0] <= maxRun) {
        ++runs[0];
        --i;
    }
    if (runs[0] > maxRun) return NAN;
    i = 1;
    while (inside(i) && dark(i)) {
        ++runs[2];
        ++i;
    }
    if (!inside(i)) return NAN;
    while (inside(i) && !dark(i) && runs[3] <= maxRun) {
        ++runs[3];
        ++i;
    }
    if (!inside(i) || runs[3] > maxRun) return NAN;
    while (inside(i) && dark(i) && runs[4] <= maxRun) {
        ++runs[4];
        ++i;
    }
    if (runs[4] > maxRun || !hasFinderRatio(runs, tolerance)) return NAN;
    return double(i - runs[4] - runs[3]) - runs[2] / 2.0;
}

// The end of the run of equal pixels that starts at `from`. Eight pixels
// (bytes of 0 or 1) are compared at a time: most of a picture is long runs.
int runEnd(const uint8_t* row, int from, int width) {
    const uint64_t same = row[from] ? 0x0101010101010101u : 0;
    int x = from + 1;
    for (; x + 8 <= width; x += 8) {
        uint64_t word;
        std::memcpy(&word, row + x, 8);
        if (uint64_t diff = word ^ same) {
            int first = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
            return x + first / 8;
        }
    }
    while (x < width && row[x] == row[from]) ++x;
    return x;
}

class FinderSearch {
public:
    explicit FinderSearch(const BitMatrix& m) : m_(m) {}

    void scanRow(int y) {
        const uint8_t* row = m_.row(y);
        int w = m_.width();
        // The last five runs of the row, the newest last. Runs alternate in
        // colour, so five of them start dark when the newest is dark.
        Runs runs{};
        int complete = 0;
        for (int start = 0; start < w;) {
            int end = runEnd(row, start, w);
            runs = {runs[1], runs[2], runs[3], runs[4], end - start};
            bool dark = row[start] != 0;
            start = end;
            if (++complete < 5 || !dark || !hasFinderRatio(runs, 0.5)) continue;
            double cx = end - runs[4] - runs[3] - runs[2] / 2.0;
            confirm(cx, y, runs);
        }
    }

    std::vector<FinderPattern> result() {
        std::sort(found_.begin(), found_.end(),
                  [](const FinderPattern& a, const FinderPattern& b) { return a.hits > b.hits; });
        return std::move(found_);
    }

private:
    void confirm(double cx, int y, const Runs& rowRuns) {
        int total = sum(rowRuns);
        int maxRun = rowRuns[2];
        Runs v;
        double offY = crossCheck(m_, int(cx), y, 0, 1, maxRun, 0.5, v);
        if (std::isnan(offY)) return;
        int vTotal = sum(v);
        if (5 * std::abs(vTotal - total) >= 2 * total) return;
        double cy = y + offY + 0.5;
        Runs h;
        double offX = crossCheck(m_, int(cx), int(cy), 1, 0, maxRun, 0.5, h);
        if (std::isnan(offX)) return;
        int hTotal = sum(h);
        if (5 * std::abs(hTotal - total) >= 2 * total) return;
        cx = int(cx) + offX + 0.5;
        // A diagonal check rejects text and other patterns that happen to
        // look right along the two axes.
        Runs d;
        if (std::isnan(crossCheck(m_, int(cx), int(cy), 1, 1, maxRun * 2, 0.75, d))) return;
        add(Point{cx, cy}, (hTotal + vTotal) / 14.0);
    }

    void add(Point c, double module) {
        for (FinderPattern& f : found_) {
            if (std::abs(c.x - f.center.x) <= f.moduleSize && std::abs(c.y - f.center.y) <= f.moduleSize &&
                std::abs(module - f.moduleSize) <= std::max(1.0, f.moduleSize * 0.4)) {
                double n = f.hits;
                f.center = Point{(f.center.x * n + c.x) / (n + 1), (f.center.y * n + c.y) / (n + 1)};
                f.moduleSize = (f.moduleSize * n + module) / (n + 1);
                ++f.hits;
                return;
            }
        }
        found_.push_back(FinderPattern{c, module, 1});
    }

    const BitMatrix& m_;
    std::vector<FinderPattern> found_;
};

}  // namespace

std::vector<FinderPattern> findFinderPatterns(const BitMatrix& image, bool everyRow) {
    FinderSearch search(image);
    int step = everyRow ? 1 : 2;
    for (int y = 0; y < image.height(); y += step) search.scanRow(y);
    return search.result();
}

}  // namespace ovrin::qr
