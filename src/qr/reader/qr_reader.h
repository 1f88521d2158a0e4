// The QR-code reader: from a black-and-white bitmap to the text of the QR
// codes it shows. It reads QR codes only; mirrored symbols and symbols at
// any angle are read too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qr/reader/bit_matrix.h"

namespace ovrin::qr {

struct DecodeHints {
    // Scan every row and try more finder combinations, at more cost.
    bool tryHarder = false;
};

// The text of one code: the best-formed candidate that decodes.
std::optional<std::string> decodeQR(const BitMatrix& image, const DecodeHints& hints);

// The texts of every code found, each symbol once, roughly best-formed first.
std::vector<std::string> decodeAllQR(const BitMatrix& image, const DecodeHints& hints);

}  // namespace ovrin::qr
