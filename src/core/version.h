#pragma once

#include <string>
#include <string_view>

namespace ovrin::core {

// The program's version text, fixed at build time.
inline constexpr std::string_view kVersionText = OVRIN_VERSION_TEXT;

// "OvrinWin7 4.7.0"; "OvrinWin7" alone when the version is empty or "0".
std::string WindowTitle(std::string_view version = kVersionText);

}  // namespace ovrin::core
