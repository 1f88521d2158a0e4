// Reed-Solomon error correction over GF(256) with the QR field polynomial
// x^8 + x^4 + x^3 + x^2 + 1 and generator roots alpha^0 .. alpha^(n-1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrin::qr {

// Corrects `block` (data codewords followed by `ecCount` correction
// codewords) in place. Returns false when the errors exceed what the block
// can correct.
bool correctReedSolomon(std::vector<uint8_t>& block, int ecCount);

// The `ecCount` correction codewords for `data`; used to build test blocks.
std::vector<uint8_t> reedSolomonParity(const std::vector<uint8_t>& data, int ecCount);

}  // namespace ovrin::qr
