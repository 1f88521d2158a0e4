#include "app/modes.h"

#include <charconv>

namespace ovrin::app {

Mode parseMode(const std::vector<std::string>& args) {
    if (args.size() < 2) return {};
    const std::string& first = args[1];
    if (first == "--version") return {ModeKind::Version, 0};
    if (first == "--cleanup") return {ModeKind::Cleanup, 0};
    if (first == "--proxy-watch" && args.size() >= 3) {
        const std::string& text = args[2];
        int64_t pid = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (ec != std::errc() || end != text.data() + text.size()) pid = 0;
        return {ModeKind::ProxyWatch, pid};
    }
    return {};
}

}  // namespace ovrin::app
