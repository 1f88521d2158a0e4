// Opening a web page for the main window's shortcut buttons: Chrome first,
// then Edge, then whatever the system opens links with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ovrin::core {

using EnvLookup = std::function<std::string(const char* name)>;
using FileExists = std::function<bool(const std::string& path)>;

// The installed Chrome and Edge executables under the program folders of
// ProgramW6432, ProgramFiles, ProgramFiles(x86) and LocalAppData: every
// Chrome before every Edge, each path once (compared cleaned, ignoring case).
std::vector<std::string> preferredBrowserExes(const EnvLookup& env, const FileExists& exists);

// Starts the first preferred browser that starts, with `link` as its only
// argument, else the system's link handler (Windows).
Status OpenURLPreferredBrowser(const std::string& link);

}  // namespace ovrin::core
