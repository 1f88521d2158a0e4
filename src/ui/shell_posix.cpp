// Builds without Windows have no window system to show the shell in; the
// entry still calls Run, which says so in the log and returns.
#include "core/app_log.h"
#include "ui/shell.h"

namespace ovrin::ui {

void Run(core::App&) {
    core::AppLogf("startup ui");
    core::AppLogf("walkui: %v", "no desktop shell in this build (Windows only)");
}

}  // namespace ovrin::ui
