// The QR-code reader: from a black-and-white bitmap to the text of the QR
// codes it shows. It reads QR codes only; mirrored symbols and symbols at
// any angle are read too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qr/reader/bit_matrix.h"

namespace ovrin::qr {

struct DecodeHints {
    // Scan every row and try more finder combinations, at more cost.
    bool tryHarder = false;
};

// The texts of every code found, each symbol once, roughly best-formed
// first, handed to `visit` as they are decoded until it returns true (then
// the result is true). The search for further codes costs as much as the
// first one, so a caller that has what it needs stops it.
bool visitQRCodes(const BitMatrix& image, const DecodeHints& hints, const std::function<bool(std::string)>& visit);

// The text of one code: the best-formed candidate that decodes, which is
// the first text visitQRCodes gives.
std::optional<std::string> decodeQR(const BitMatrix& image, const DecodeHints& hints);

// Every text visitQRCodes gives.
std::vector<std::string> decodeAllQR(const BitMatrix& image, const DecodeHints& hints);

}  // namespace ovrin::qr
