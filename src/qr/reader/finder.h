// Search for the three finder patterns (dark 7x7 squares with a light ring
// and a dark 3x3 core, 1:1:3:1:1 along any line through the centre).
#pragma once

#include <vector>

#include "qr/reader/bit_matrix.h"
#include "qr/reader/geometry.h"

namespace ovrin::qr {

struct FinderPattern {
    Point center;
    double moduleSize = 0;
    int hits = 0;  // scan lines that confirmed it
};

// Candidates, most often confirmed first. `everyRow` scans each row instead
// of every second one.
std::vector<FinderPattern> findFinderPatterns(const BitMatrix& image, bool everyRow);

}  // namespace ovrin::qr
