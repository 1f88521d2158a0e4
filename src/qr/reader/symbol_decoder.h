// Reads a sampled module grid: format and version information, unmasking,
// codeword extraction, block de-interleaving, Reed-Solomon correction and
// the data payload.
#pragma once

#include <optional>
#include <string>

#include "qr/reader/bit_matrix.h"

namespace ovrin::qr {

struct SymbolDecode {
    std::optional<std::string> text;
    // When the version information names another size than the grid's, the
    // version it names (the grid should be sampled again at that size); else 0.
    int versionFromInfo = 0;
    // The format information read well: the grid is most likely a symbol.
    bool formatFound = false;
};

// `grid` is dimension x dimension, one module per cell, row 0 at the top.
SymbolDecode decodeSymbol(const BitMatrix& grid);

}  // namespace ovrin::qr
