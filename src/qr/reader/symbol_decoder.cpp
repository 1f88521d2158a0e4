/*
 * Turns a square module grid into text. The grid size gives the version, and from version 7 the
 * version word is cross-checked. The format word gives the level and mask. Codewords are then read
 * in zigzag order with the mask removed, split into blocks, corrected and handed to decodePayload.
 * Each stage returns early on failure, and SymbolDecode records how far decoding got, so a caller
 * can tell a resample request or a likely symbol from plain failure.
 */
#include "qr/reader/symbol_decoder.h"

#include <vector>

#include "qr/reader/payload.h"
#include "qr/reader/qr_spec.h"
#include "qr/reader/reed_solomon.h"

namespace ovrin::qr {

namespace {

// Copy 1 runs down column 8 and then left along row 8 around the top-left finder, skipping row 6
// and column 6. Copy 2 is split between row 8 at the right edge (bits 0-7, columns dim-1 to dim-8)
// and column 8 at the bottom (bits 8-14, rows dim-7 to dim-1).
std::optional<FormatInfo> readFormat(const BitMatrix& g) {
    int dim = g.width();
    int copy1 = 0, copy2 = 0;
    auto put = [](int& word, int bit, bool dark) {
        if (dark) word |= 1 << bit;
    };
    for (int i = 0; i <= 5; ++i) put(copy1, i, g.get(8, i));
    put(copy1, 6, g.get(8, 7));
    put(copy1, 7, g.get(8, 8));
    put(copy1, 8, g.get(7, 8));
    for (int i = 9; i <= 14; ++i) put(copy1, i, g.get(14 - i, 8));
    for (int i = 0; i <= 7; ++i) put(copy2, i, g.get(dim - 1 - i, 8));
    for (int i = 8; i <= 14; ++i) put(copy2, i, g.get(8, dim - 15 + i));
    return decodeFormatBits(copy1, copy2);
}

// Copy 1 is the 3x6 block at columns dim-11 to dim-9, rows 0 to 5, and copy 2 is its transpose.
// Bit i sits i % 3 across and i / 3 along, so bit 7 is at column dim-10, row 2.
std::optional<int> readVersion(const BitMatrix& g) {
    int dim = g.width();
    int copy1 = 0, copy2 = 0;
    for (int i = 0; i < 18; ++i) {
        int a = dim - 11 + i % 3, b = i / 3;
        if (g.get(a, b)) copy1 |= 1 << i;
        if (g.get(b, a)) copy2 |= 1 << i;
    }
    return decodeVersionBits(copy1, copy2);
}

std::vector<uint8_t> readCodewords(const BitMatrix& g, int version, int mask, int total) {
    int dim = g.width();
    const BitMatrix& function = functionPatternMask(version);
    std::vector<uint8_t> out(size_t(total), 0);
    int bit = 0;
    for (int right = dim - 1; right >= 1; right -= 2) {
        // The shift makes the pairs left of the timing column (5,4), (3,2) and (1,0).
        if (right == 6) right = 5;  // the vertical timing column is skipped
        // Direction alternates per pair: for dim 21, pair 20 goes up, 18 down, and so on to 8 up,
        // then 5 down, 3 up, 1 down.
        bool upward = ((right + 1) & 2) == 0;
        for (int v = 0; v < dim; ++v) {
            int y = upward ? dim - 1 - v : v;
            for (int j = 0; j < 2; ++j) {
                int x = right - j;
                if (function.get(x, y)) continue;
                // Stops once total codewords are filled; any modules left over are not read.
                if (bit >= total * 8) return out;
                bool dark = g.get(x, y) != maskInverts(mask, x, y);
                // Bits fill each codeword most significant first.
                if (dark) out[size_t(bit >> 3)] |= uint8_t(0x80 >> (bit & 7));
                ++bit;
            }
        }
    }
    return out;
}

// De-interleaves, corrects each block and returns the data codewords.
std::optional<std::vector<uint8_t>> correctBlocks(const std::vector<uint8_t>& raw, const BlockLayout& layout) {
    // Example: total 134 in 4 blocks with 24 correction codewords each gives shortLen 33,
    // longCount 2 and shortData 9. Blocks 0 and 1 then hold 9 data codewords, and blocks 2 and 3
    // hold 10.
    int blocks = layout.numBlocks, ec = layout.ecPerBlock, total = layout.totalCodewords;
    int shortLen = total / blocks;
    int longCount = total % blocks;
    int shortData = shortLen - ec;
    if (shortData <= 0) return std::nullopt;
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(blocks)), parity(static_cast<size_t>(blocks));
    size_t k = 0;
    // Data codewords are interleaved one per block in turn; the extra round i == shortData takes a
    // codeword only from the long blocks, which are the last longCount.
    for (int i = 0; i <= shortData; ++i) {
        for (int b = 0; b < blocks; ++b) {
            bool isLong = b >= blocks - longCount;
            if (i < shortData || isLong) data[size_t(b)].push_back(raw[k++]);
        }
    }
    // Parity follows, also interleaved; raw needs at least total codewords, which readCodewords
    // provides by sizing its output to total.
    for (int i = 0; i < ec; ++i)
        for (int b = 0; b < blocks; ++b) parity[size_t(b)].push_back(raw[k++]);
    std::vector<uint8_t> out;
    for (int b = 0; b < blocks; ++b) {
        std::vector<uint8_t> block = data[size_t(b)];
        size_t dataLen = block.size();
        block.insert(block.end(), parity[size_t(b)].begin(), parity[size_t(b)].end());
        if (!correctReedSolomon(block, ec)) return std::nullopt;
        // Only the corrected data codewords are kept, concatenated in block order.
        out.insert(out.end(), block.begin(), block.begin() + long(dataLen));
    }
    return out;
}

}  // namespace

SymbolDecode decodeSymbol(const BitMatrix& grid) {
    SymbolDecode result;
    int version = versionOfDimension(grid.width());
    if (version == 0 || grid.height() != grid.width()) return result;
    // A version word naming a different size stops decoding with versionFromInfo set. An
    // unreadable version word is ignored, and the size-based version is used.
    if (version >= 7) {
        std::optional<int> named = readVersion(grid);
        if (named && *named != version) {
            result.versionFromInfo = *named;
            return result;
        }
    }
    std::optional<FormatInfo> format = readFormat(grid);
    if (!format) return result;
    // This is set before the codewords are read, so it stays true even when correction fails
    // later.
    result.formatFound = true;
    BlockLayout layout = blockLayout(version, format->level);
    std::vector<uint8_t> raw = readCodewords(grid, version, format->mask, layout.totalCodewords);
    std::optional<std::vector<uint8_t>> data = correctBlocks(raw, layout);
    if (!data) return result;
    result.text = decodePayload(*data, version);
    return result;
}

}  // namespace ovrin::qr
