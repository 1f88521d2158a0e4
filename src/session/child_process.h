// A child process started hidden with its standard output and standard
// error together (as a shell's 2>&1 would): on one pipe that one thread
// reads, or appended to a file by the child itself, with no reader at all.
// And the operations the core runner needs on it.
#pragma once

#include <chrono>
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
    // When not empty, the output is appended to this file (created if
    // missing, 0644) instead of a pipe, and read() gives 0 at once.
    std::string outputFile;
};

// For an outputFile that discards what the child says.
#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// The payload of StartChild's error when the output file cannot be opened.
struct ChildOutputOpenFailed {};

class ChildProcess {
public:

    virtual ~ChildProcess() = default;
    virtual long pid() const = 0;
    // Reads the child's output (standard output and error, in the order
    // written); 0 once the child has closed it. One reader at a time.
    virtual Result<size_t> read(char* buf, size_t size) = 0;
    // Blocks until the process has ended and returns its exit code.
    virtual Result<int> waitExit() = 0;
    // Whether the process has ended within `timeout` (zero: right now).
    virtual bool waitExitFor(std::chrono::milliseconds timeout) = 0;
    // Forced termination, no graceful request.
    virtual Status terminate() = 0;
};

Result<std::unique_ptr<ChildProcess>> StartChild(const ChildSpec& spec);

}  // namespace ovrin::session
