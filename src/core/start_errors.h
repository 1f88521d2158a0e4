// What a connect or restart says when the core does not come up: the wait
// for a local port with its bilingual texts, and the hints added to start
// failures whose usual cause the user can fix.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace ovrin::core {

// Polls host:port with 80 ms connection attempts and 40 ms pauses until one
// succeeds or `timeout` (zero or less: 8 s) passes. `alive`, when given, is
// asked before every attempt; false ends the wait at once ("exited before
// the port was ready").
Status waitTCPReady(std::string_view host, int port, std::chrono::milliseconds timeout,
                    const std::function<bool()>& alive = {});

// A PortBusyError anywhere in the chain comes back as itself; access and
// file-in-use failures get a hint after an empty line (the result wraps
// `err`); anything else is returned unchanged.
Error formatStartError(const Error& err);
Status formatStartError(const Status& st);

}  // namespace ovrin::core
