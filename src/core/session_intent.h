// The session intent file: whether the user wants to be connected.
#pragma once

#include <string>

#include "base/error.h"

namespace ovrin::core {

// Reads proxy_session_intent.json in `dataDir`; every failure means false
// (and is logged). An empty directory path means false.
bool readSessionIntent(const std::string& dataDir);
// Writes {"want_connected":true|false}; an empty directory writes nothing.
Status writeSessionIntent(const std::string& dataDir, bool wantConnected);

}  // namespace ovrin::core
