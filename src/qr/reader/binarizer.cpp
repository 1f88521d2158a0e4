/*
 * Turns a luminance picture into a BitMatrix in which 1 marks a dark pixel. binarizeHybrid sets a
 * threshold for each 8×8 block from the block averages in a 5×5 window around it.
 * binarizeGlobalHistogram picks one Otsu threshold for the whole picture. Both compare pixels
 * eight at a time through thresholdBlockRow. Each returns nothing when the picture is too small or
 * offers no threshold.
 */
#include "qr/reader/binarizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ovrin::qr {

namespace {

constexpr int kBlock = 8;
// A block whose brightest and darkest pixels differ by at most this much counts as flat.
constexpr int kMinDynamicRange = 24;

// out[i] = in[i] <= threshold ? 1 : 0 for eight bytes (one block row),
// four at a time in 16-bit lanes: 256 + threshold - byte keeps bit 8
// exactly when byte <= threshold, and never borrows from the next lane.
void thresholdBlockRow(const uint8_t* in, uint8_t* out, int threshold) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFu, kLaneOnes = 0x0001000100010001u;
    static_assert(kBlock == 8);
    uint64_t pixels;
    std::memcpy(&pixels, in, 8);
    uint64_t limit = (256 + uint64_t(threshold)) * kLaneOnes;
    // Example with threshold 100: byte 90 gives 266 (0x10A), bit 8 set, so 1; byte 120 gives 236,
    // bit 8 clear, so 0. Thresholds must lie in 0..255 so that each lane stays at or below 511.
    uint64_t even = ((limit - (pixels & kLowBytes)) >> 8) & kLaneOnes;
    uint64_t odd = ((limit - ((pixels >> 8) & kLowBytes)) >> 8) & kLaneOnes;
    // Each result lands in the byte position its pixel came from, so the layout holds whatever the
    // byte order.
    uint64_t dark = even | (odd << 8);
    std::memcpy(out, &dark, 8);
}

}  // namespace

std::optional<BitMatrix> binarizeHybrid(const LuminanceSource& source) {
    int w = source.width(), h = source.height();
    // At least five blocks each way are needed for the 5×5 window to fit inside the grid.
    if (w < 5 * kBlock || h < 5 * kBlock) return std::nullopt;
    int bw = (w + kBlock - 1) / kBlock, bh = (h + kBlock - 1) / kBlock;
    std::vector<int> average(size_t(bw) * size_t(bh));
    auto avgAt = [&](int bx, int by) -> int& { return average[size_t(by) * size_t(bw) + size_t(bx)]; };

    for (int by = 0; by < bh; ++by) {
        // The last block is moved up to end at the picture's edge, overlapping the one before it,
        // so every block reads eight whole rows. For example, h=45 gives bh=6, and block 5 starts
        // at row 37.
        int y0 = std::min(by * kBlock, h - kBlock);
        for (int bx = 0; bx < bw; ++bx) {
            int x0 = std::min(bx * kBlock, w - kBlock);
            int sum = 0, lo = 255, hi = 0;
            for (int y = y0; y < y0 + kBlock; ++y) {
                const uint8_t* r = source.row(y) + x0;
                for (int x = 0; x < kBlock; ++x) {
                    sum += r[x];
                    lo = std::min<int>(lo, r[x]);
                    hi = std::max<int>(hi, r[x]);
                }
            }
            int avg = sum / (kBlock * kBlock);
            if (hi - lo <= kMinDynamicRange) {
                // A flat block: most likely background, so put its threshold
                // below its own level, unless the neighbours already seen say
                // it lies inside a dark area.
                avg = lo / 2;
                if (bx > 0 && by > 0) {
                    // Weighs the left block twice and the blocks above and above-left once. In
                    // this row-major pass all three are already set.
                    int neighbours = (avgAt(bx, by - 1) + 2 * avgAt(bx - 1, by) + avgAt(bx - 1, by - 1)) / 4;
                    if (lo < neighbours) avg = neighbours;
                }
            }
            avgAt(bx, by) = avg;
        }
    }

    BitMatrix out(w, h);
    for (int by = 0; by < bh; ++by) {
        int y0 = std::min(by * kBlock, h - kBlock);
        // Clamping keeps the window inside the grid, so edge blocks share the window of block 2 or
        // block bh−3. For example, bh=6 maps by=0 to 2 and by=5 to 3.
        int cy = std::clamp(by, 2, bh - 3);
        for (int bx = 0; bx < bw; ++bx) {
            int x0 = std::min(bx * kBlock, w - kBlock);
            int cx = std::clamp(bx, 2, bw - 3);
            int sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) sum += avgAt(cx + dx, cy + dy);
            int threshold = sum / 25;
            // In an overlapping last block, this pass rewrites pixels already written by the block
            // before it, and its threshold wins.
            for (int y = y0; y < y0 + kBlock; ++y) thresholdBlockRow(source.row(y) + x0, out.row(y) + x0, threshold);
        }
    }
    return out;
}

std::optional<BitMatrix> binarizeGlobalHistogram(const LuminanceSource& source) {
    int w = source.width(), h = source.height();
    if (w <= 0 || h <= 0) return std::nullopt;
    std::array<long long, 256> histogram{};
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = source.row(y);
        for (int x = 0; x < w; ++x) ++histogram[r[x]];
    }
    long long total = (long long)w * h;
    double sumAll = 0;
    for (int i = 0; i < 256; ++i) sumAll += double(i) * double(histogram[size_t(i)]);
    // Otsu: the threshold with the largest variance between the two classes.
    double sumBelow = 0, bestVariance = 0;
    long long below = 0;
    int threshold = -1;
    // Stops at 254, because t=255 leaves no pixels above it. A picture of one grey level skips
    // every t, leaves threshold at −1 and fails.
    for (int t = 0; t < 255; ++t) {
        below += histogram[size_t(t)];
        sumBelow += double(t) * double(histogram[size_t(t)]);
        long long above = total - below;
        if (below == 0 || above == 0) continue;
        double meanBelow = sumBelow / double(below);
        double meanAbove = (sumAll - sumBelow) / double(above);
        // Between-class variance, scaled by total squared. The scale does not move the maximum.
        // Strict > keeps the lowest t among ties.
        double variance = double(below) * double(above) * (meanAbove - meanBelow) * (meanAbove - meanBelow);
        if (variance > bestVariance) {
            bestVariance = variance;
            threshold = t;
        }
    }
    if (threshold < 0) return std::nullopt;
    BitMatrix out(w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = source.row(y);
        uint8_t* o = out.row(y);
        int x = 0;
        // Whole blocks of eight first, then the remaining pixels one by one.
        for (; x + kBlock <= w; x += kBlock) thresholdBlockRow(r + x, o + x, threshold);
        for (; x < w; ++x) o[x] = r[x] <= threshold ? 1 : 0;
    }
    return out;
}

}  // namespace ovrin::qr
