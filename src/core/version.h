#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ovrin::core {

// The program's version text, fixed at build time.
inline constexpr std::string_view kVersionText = OVRIN_VERSION_TEXT;

// "OvrinWin7 4.7.0"; "OvrinWin7" alone when the version is empty or "0".
std::string WindowTitle(std::string_view version = kVersionText);
// The version the about box shows: the build's, trimmed; when that is empty
// or "0", the trimmed text of `readVersionFile` (the "VERSION" file of the
// current directory); "?" when that is missing or empty too.
std::string AboutVersion(std::string_view version, const std::function<Result<std::string>()>& readVersionFile);

}  // namespace ovrin::core
