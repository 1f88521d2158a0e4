#include "app/modes.h"

#include <charconv>
#include <cstdint>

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
        // Both systems name processes in 31 bits here (pid_t, Windows' `long`);
        // a larger number would wrap to some other process.
        if (ec != std::errc() || end != text.data() + text.size() || pid > INT32_MAX) pid = 0;
        return {ModeKind::ProxyWatch, pid};
    }
    return {};
}

}  // namespace ovrin::app
