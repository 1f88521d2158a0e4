/*
 * Holds per-version and per-level QR tables and what is computed from them: BCH-coded format and
 * version words, alignment pattern centres, data mask predicates, and each version's
 * function-pattern mask. The mask and its data-module count are built on first use and cached for
 * the process. A once flag per version means concurrent first callers build it only once. Format
 * and version words decode to the nearest valid codeword over both copies, accepted within three
 * differing bits.
 */
#include "qr/reader/qr_spec.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <mutex>

namespace ovrin::qr {

namespace {

// Correction codewords per block and number of blocks, per version (index
// version - 1) and level (L, M, Q, H).
constexpr unsigned char kECPerBlock[4][40] = {
    {7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr unsigned char kNumBlocks[4][40] = {
    {1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Level bits as stored in the format word.
constexpr int kLevelBits[4] = {1, 0, 3, 2};

// Polynomial division over GF(2): the value is shifted up by the degree, then the generator is
// XORed in under each set bit from the top down until the rest fits in generatorDegree bits.
int bchRemainder(int value, int generator, int generatorDegree) {
    int rem = value << generatorDegree;
    for (int bit = std::bit_width(unsigned(rem)) - 1; bit >= generatorDegree; --bit) {
        if (rem & (1 << bit)) rem ^= generator << (bit - generatorDegree);
    }
    return rem;
}

// Cells outside the matrix are skipped, so rectangles may overhang an edge.
void fillRect(BitMatrix& m, int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (m.inside(i, j)) m.set(i, j, true);
}

}  // namespace

int versionOfDimension(int dimension) {
    // Valid sizes run from 21 to 177 in steps of 4: 25 gives version 2, and 24 gives 0.
    if (dimension < 21 || dimension > 177 || (dimension - 17) % 4 != 0) return 0;
    return (dimension - 17) / 4;
}

std::vector<int> alignmentPatternCenters(int version) {
    if (version < 2) return {};
    int count = version / 7 + 2;
    int last = dimensionOfVersion(version) - 7;
    // Centres are evenly spaced back from the last one with an even step;
    // version 32 is the one exception to the rounding rule.
    int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> centers(static_cast<size_t>(count), 0);
    centers[0] = 6;
    // Filled from the last centre backwards; centers[0] is always 6, whatever the step.
    for (int i = count - 1, pos = last; i >= 1; --i, pos -= step) centers[size_t(i)] = pos;
    return centers;
}

namespace {

// What a version's layout fixes, made once per version on first use: every
// symbol read needs it, and making it costs more than reading the codewords.
struct VersionLayout {
    BitMatrix function;
    int dataModules = 0;
};

VersionLayout makeVersionLayout(int version) {
    int dim = dimensionOfVersion(version);
    BitMatrix m(dim, dim);
    // Finders with separators and the format areas next to them.
    fillRect(m, 0, 0, 9, 9);
    fillRect(m, dim - 8, 0, 8, 9);
    fillRect(m, 0, dim - 8, 9, 8);
    // Timing patterns.
    fillRect(m, 6, 0, 1, dim);
    fillRect(m, 0, 6, dim, 1);
    std::vector<int> centers = alignmentPatternCenters(version);
    for (size_t i = 0; i < centers.size(); ++i) {
        for (size_t j = 0; j < centers.size(); ++j) {
            // The three corner positions overlap finders and are skipped: version 2, with centres
            // 6 and 18, draws only (18,18).
            bool nearFinder = (i == 0 && j == 0) || (i == 0 && j + 1 == centers.size()) ||
                              (i + 1 == centers.size() && j == 0);
            if (!nearFinder) fillRect(m, centers[i] - 2, centers[j] - 2, 5, 5);
        }
    }
    if (version >= 7) {
        // The two 6x3 version-information blocks beside the top-right and bottom-left finders.
        fillRect(m, dim - 11, 0, 3, 6);
        fillRect(m, 0, dim - 11, 6, 3);
    }
    // Every module not covered by a function pattern carries data bits.
    int data = 0;
    for (int y = 0; y < dim; ++y)
        for (int x = 0; x < dim; ++x) data += m.get(x, y) ? 0 : 1;
    return VersionLayout{std::move(m), data};
}

const VersionLayout& versionLayout(int version) {
    // Indexed by the version itself, so version must be within 1..kMaxVersion; slot 0 is never
    // built.
    static std::array<std::once_flag, kMaxVersion + 1> once;
    static std::array<VersionLayout, kMaxVersion + 1> layouts;
    std::call_once(once[size_t(version)], [version] { layouts[size_t(version)] = makeVersionLayout(version); });
    return layouts[size_t(version)];
}

}  // namespace

const BitMatrix& functionPatternMask(int version) { return versionLayout(version).function; }

BlockLayout blockLayout(int version, ECLevel level) {
    int li = int(level);
    return BlockLayout{versionLayout(version).dataModules / 8, kECPerBlock[li][version - 1],
                       kNumBlocks[li][version - 1]};
}

int encodeFormatBits(ECLevel level, int mask) {
    // Five data bits (two level bits, three mask bits) followed by ten BCH bits, XORed with the
    // fixed pattern: level M (bits 0) with mask 0 gives remainder 0 and word 0x5412.
    int data = (kLevelBits[int(level)] << 3) | mask;
    return ((data << 10) | bchRemainder(data, 0x537, 10)) ^ 0x5412;
}

std::optional<FormatInfo> decodeFormatBits(int copy1, int copy2) {
    int bestDistance = 99;
    std::optional<FormatInfo> best;
    for (int li = 0; li < 4; ++li) {
        for (int mask = 0; mask < 8; ++mask) {
            int word = encodeFormatBits(ECLevel(li), mask);
            // The distance is to the closer of the two copies; on ties the first level and mask
            // tried are kept.
            int d = std::min(std::popcount(unsigned(word ^ copy1)), std::popcount(unsigned(word ^ copy2)));
            if (d < bestDistance) {
                bestDistance = d;
                best = FormatInfo{ECLevel(li), mask};
            }
        }
    }
    // Accepted only within three differing bits.
    if (bestDistance > 3) return std::nullopt;
    return best;
}

int encodeVersionBits(int version) {
    // 6 version bits followed by 12 BCH bits, with no XOR pattern.
    return (version << 12) | bchRemainder(version, 0x1F25, 12);
}

std::optional<int> decodeVersionBits(int copy1, int copy2) {
    int bestDistance = 99;
    int best = 0;
    // Only versions 7 and up carry version information.
    for (int v = 7; v <= kMaxVersion; ++v) {
        int word = encodeVersionBits(v);
        int d = std::min(std::popcount(unsigned(word ^ copy1)), std::popcount(unsigned(word ^ copy2)));
        if (d < bestDistance) {
            bestDistance = d;
            best = v;
        }
    }
    if (bestDistance > 3) return std::nullopt;
    return best;
}

// True where the mask flips the module, with x the column and y the row: mask 4 at x = 3, y = 2
// gives (1 + 1) % 2 = 0, so that module flips.
bool maskInverts(int mask, int x, int y) {
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return (x * y) % 2 + (x * y) % 3 == 0;
    case 6: return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    default: return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
    }
}

}  // namespace ovrin::qr
