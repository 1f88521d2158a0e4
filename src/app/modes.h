// Which job this run of the executable does, from its first argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin::app {

enum class ModeKind { Version, Cleanup, ProxyWatch, Desktop };

struct Mode {
    ModeKind kind = ModeKind::Desktop;
    int64_t watchPid = 0;  // for ProxyWatch; 0 when the id does not parse
};

// `args` holds the program name first. Only the first argument selects a
// mode, compared exactly; anything else starts the desktop client.
Mode parseMode(const std::vector<std::string>& args);

}  // namespace ovrin::app
