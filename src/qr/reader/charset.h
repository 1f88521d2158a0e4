// Conversions of byte-mode and kanji-mode data to UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::qr {

enum class Charset { Guess, Latin1, UTF8, ShiftJIS, ASCII };

// The character set an ECI assignment number selects, or nothing when we do
// not map it.
std::optional<Charset> charsetForECI(int eci);

bool isValidUTF8(std::string_view bytes);
std::string latin1ToUTF8(std::string_view bytes);
// Shift_JIS (JIS X 0208) text; nothing when a byte pair has no character.
std::optional<std::string> shiftJISToUTF8(std::string_view bytes);

// `bytes` in `charset`; Guess takes valid UTF-8 as it is and anything else as
// ISO-8859-1, the symbology's default.
std::optional<std::string> bytesToUTF8(std::string_view bytes, Charset charset);

void appendUTF8(std::string& out, char32_t cp);

}  // namespace ovrin::qr
