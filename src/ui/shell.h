// The desktop shell's entry, called by the process entry on the main thread.
#pragma once

namespace ovrin::core {
class App;
}

namespace ovrin::ui {

// Logs "startup ui", builds the main window and runs its message loop until
// the window is gone; a failure is logged as "walkui: <error>".
void Run(core::App& app);

}  // namespace ovrin::ui
