#include "core/version.h"

#include "base/strings.h"

namespace ovrin::core {

std::string WindowTitle(std::string_view version) {
    std::string_view v = TrimSpace(version);
    if (v.empty() || v == "0") return "OvrinWin7";
    return "OvrinWin7 " + std::string(v);
}

}  // namespace ovrin::core
