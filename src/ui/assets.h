// Files compiled into the program (flags and the application icon), by
// their path under assets/, e.g. "assets/flags/1f1fa-1f1f8.png".
#pragma once

#include <optional>
#include <string_view>

namespace ovrin::ui {

std::optional<std::string_view> embeddedAsset(std::string_view path);

}  // namespace ovrin::ui
