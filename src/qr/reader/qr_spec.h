// Fixed facts of the QR symbology (ISO/IEC 18004): symbol sizes, function
// patterns, block structure and the BCH-protected format and version words.
#pragma once

#include <optional>
#include <vector>

#include "qr/reader/bit_matrix.h"

namespace ovrin::qr {

enum class ECLevel { L, M, Q, H };

constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 40;

constexpr int dimensionOfVersion(int version) { return 17 + 4 * version; }
// The version whose symbol has `dimension` modules a side, or 0.
int versionOfDimension(int dimension);

// Row/column centres of the alignment patterns (empty for version 1).
std::vector<int> alignmentPatternCenters(int version);

// Modules that carry no data: finders, separators, timing, alignment,
// format and version areas and the dark module (version 1 to 40).
const BitMatrix& functionPatternMask(int version);

struct BlockLayout {
    int totalCodewords;  // data + correction, all blocks
    int ecPerBlock;
    int numBlocks;
};
// Version 1 to 40.
BlockLayout blockLayout(int version, ECLevel level);

struct FormatInfo {
    ECLevel level;
    int mask;  // 0..7
};

// The format word as placed in the symbol (BCH(15,5), masked with 0x5412).
int encodeFormatBits(ECLevel level, int mask);
// The nearest valid format word to either of the two copies read, when it
// is at most 3 bits away.
std::optional<FormatInfo> decodeFormatBits(int copy1, int copy2);

// The version word (BCH(18,6)) for versions 7 to 40.
int encodeVersionBits(int version);
std::optional<int> decodeVersionBits(int copy1, int copy2);

// True when the data mask `mask` inverts the module at column x, row y.
bool maskInverts(int mask, int x, int y);

}  // namespace ovrin::qr
