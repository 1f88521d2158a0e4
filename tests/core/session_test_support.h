// What the tests of a real App over the stand-in core share: where the core
// sits, waiting for a condition, the fixed ports, and the core's knobs.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "base/fileio.h"
#include "platform/platform.h"
#include "session/port_reclaim.h"

namespace ovrin::testing {

// The build directory, where the stand-in core sits beside OvrinWin7.
inline std::string buildDir() {
    auto exe = platform::ExecutablePath();
    return DirName(DirName(DirName(*exe)));
}

inline bool waitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

inline bool portOpen(int port) { return session::SystemPortTools().portListening("127.0.0.1", port); }

// Sets an environment variable for the cores a test starts (they inherit it
// natively only).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

}  // namespace ovrin::testing
