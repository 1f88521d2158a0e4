// The data bit stream of a corrected symbol: segments in numeric,
// alphanumeric, byte and kanji mode, ECI designators, FNC1 and structured
// append headers, turned into UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::qr {

// The text of the data codewords of a symbol of `version`, or nothing when
// the stream is malformed or uses a character set we cannot map.
std::optional<std::string> decodePayload(const std::vector<uint8_t>& dataCodewords, int version);

}  // namespace ovrin::qr
