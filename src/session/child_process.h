// A child process started hidden with its standard output and standard
// error on one pipe (as a shell's 2>&1 would), and the operations the core
// runner needs on it. One pipe lets one thread read all the child says.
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

    virtual ~ChildProcess() = default;
    virtual long pid() const = 0;
    // Reads the child's output (standard output and error, in the order
    // written); 0 once the child has closed it. One reader at a time.
    virtual Result<size_t> read(char* buf, size_t size) = 0;
    // Blocks until the process has ended and returns its exit code.
    // Called by one thread only.
    virtual Result<int> waitExit() = 0;
    // Forced termination, no graceful request.
    virtual Status terminate() = 0;
};

Result<std::unique_ptr<ChildProcess>> StartChild(const ChildSpec& spec);

}  // namespace ovrin::session
