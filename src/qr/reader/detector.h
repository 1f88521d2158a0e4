// From finder patterns to a sampled module grid: grouping three finders
// into a symbol, estimating its size and perspective, reading its version
// information, locating its alignment patterns and sampling every module
// through a perspective transform.
#pragma once

#include <optional>
#include <vector>

#include "qr/reader/bit_matrix.h"
#include "qr/reader/finder.h"

namespace ovrin::qr {

struct FinderTriple {
    // Indexes into the finder list.
    int topLeft = 0, topRight = 0, bottomLeft = 0;
    double score = 0;  // lower is more square
};

// Triples of finders that could be the corners of one symbol, best first.
// The order within a triple makes the symbol read left to right when it is
// not mirrored.
std::vector<FinderTriple> finderTriples(const std::vector<FinderPattern>& finders);

// What three finders tell about their symbol before its size is known.
struct SymbolCorners {
    FinderPattern topLeft, topRight, bottomLeft;
    // Modules between the finder centres along the top and the left edge.
    double topModules = 0, leftModules = 0;
    // Perspective along the top and the left edge: the projective weight at
    // the far finder relative to the top-left one (1 seen square on; below
    // 1 when the far end is nearer the camera, its modules larger).
    double topRatio = 1, leftRatio = 1;
};

SymbolCorners measureCorners(const BitMatrix& image, const FinderPattern& topLeft, const FinderPattern& topRight,
                             const FinderPattern& bottomLeft);

// Module-count estimate of the symbol side: the nearest valid sizes
// (4k+1), nearest first.
std::vector<int> candidateDimensions(const SymbolCorners& corners);

// Shares of the timing pattern modules along the top (row) and the left
// (column) that read as they should.
struct TimingScore {
    double row = 0, column = 0;
};
TimingScore timingPatternScore(const BitMatrix& image, const SymbolCorners& corners, int dimension);

// The version named by the version information next to the top-right and
// bottom-left finders, read straight from the picture; nothing when the
// symbol looks smaller than version 7 or neither block reads.
std::optional<int> readVersionNearFinders(const BitMatrix& image, const SymbolCorners& corners);

// The module grid, or nothing when the symbol falls far outside the image.
// With `refine`, the transform is fitted to the symbol's whole alignment
// pattern grid (versions 7 and up; nothing for smaller ones or when too few
// of them are found).
std::optional<BitMatrix> sampleSymbol(const BitMatrix& image, const SymbolCorners& corners, int dimension,
                                      bool refine);

}  // namespace ovrin::qr
