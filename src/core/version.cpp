/*
 * Turns the build version into the window title and the about-box text.
 */
#include "core/version.h"

#include "base/strings.h"

namespace ovrin::core {

std::string WindowTitle(std::string_view version) {
    std::string_view v = TrimSpace(version);
    // An empty or "0" version counts as absent.
    if (v.empty() || v == "0") return "OvrinWin7";
    return "OvrinWin7 " + std::string(v);
}

std::string AboutVersion(std::string_view version, const std::function<Result<std::string>()>& readVersionFile) {
    std::string_view v = TrimSpace(version);
    if (!v.empty() && v != "0") return std::string(v);
    // The reader is called only when the build version is absent. A read failure or an all-blank
    // file gives "?".
    if (auto file = readVersionFile()) {
        std::string fromFile = Trimmed(*file);
        if (!fromFile.empty()) return fromFile;
    }
    return "?";
}

}  // namespace ovrin::core
