// Starting a child on posix the one way: from an argument list (no shell,
// no PATH search), standard input from /dev/null, standard output and error
// on the given descriptors, and no other descriptor of ours: a stray one
// would stay open for as long as the child lives.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace ovrin::platform {

// `program` is a path; `currentDir` empty keeps ours.
Result<pid_t> SpawnChild(const std::string& program, const std::vector<std::string>& args,
                         const std::string& currentDir, int stdoutFd, int stderrFd);

}  // namespace ovrin::platform
