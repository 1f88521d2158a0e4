// SHA-256 (FIPS 180-4). Our own small implementation: the same code serves
// the native and both Windows builds without a crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin {

std::array<uint8_t, 32> Sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);

}  // namespace ovrin
