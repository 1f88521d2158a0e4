// The software-update action. OvrinWin7 ships as a portable ("green") zip
// and has no in-app update: the check tells the user to replace it by hand.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace ovrin::core {

// The status text of a progress step ("Checking for updates…" for step 1).
std::string FormatUpdateProgress(int step);

// Reports progress step 1, then the check's end with its error.
void BeginUpdateCheck(const std::function<void(int step)>& progress, const std::function<void(const Error&)>& done);

}  // namespace ovrin::core
