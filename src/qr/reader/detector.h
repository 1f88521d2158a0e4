// From finder patterns to a sampled module grid: grouping three finders
// into a symbol, estimating its size, locating the bottom-right alignment
// pattern and sampling every module through a perspective transform.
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

// Module-count estimate of the symbol side (valid sizes first: 4k+1).
std::vector<int> candidateDimensions(const BitMatrix& image, const FinderPattern& topLeft, const FinderPattern& topRight,
                                     const FinderPattern& bottomLeft);

// The module grid, or nothing when the symbol falls far outside the image.
// With `refine`, the transform is fitted again to the symbol's alignment
// pattern grid (versions 7 and up; nothing for smaller ones or when too few
// of them are found).
std::optional<BitMatrix> sampleSymbol(const BitMatrix& image, const FinderPattern& topLeft,
                                      const FinderPattern& topRight, const FinderPattern& bottomLeft,
                                      int dimension, bool refine);

}  // namespace ovrin::qr
