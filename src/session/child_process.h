// A child process started hidden with its standard output and standard
// error on pipes, and the operations the core runner needs on it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace ovrin::session {

struct ChildSpec {
    std::string program;             // absolute path
    std::vector<std::string> args;   // after the program name
    std::string currentDir;          // the child's current directory
};

class ChildProcess {
public:
    enum class Stream { Output, Error };

    virtual ~ChildProcess() = default;
    virtual long pid() const = 0;
    // Reads from the child's stream; 0 once the child has closed its end.
    // Each stream may be read by one thread at a time.
    virtual Result<size_t> read(Stream stream, char* buf, size_t size) = 0;
    // Blocks until the process has ended and returns its exit code.
    // Called by one thread only.
    virtual Result<int> waitExit() = 0;
    // Forced termination, no graceful request.
    virtual Status terminate() = 0;
};

Result<std::unique_ptr<ChildProcess>> StartChild(const ChildSpec& spec);

}  // namespace ovrin::session
