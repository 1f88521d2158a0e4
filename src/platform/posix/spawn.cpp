/*
 * Builds the argument array and file actions for posix_spawn. The child gets the program path as
 * argv[0], our environment, /dev/null as input and the given descriptors as output and error.
 */
#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstring>

extern char** environ;

namespace ovrin::platform {

Result<pid_t> SpawnChild(const std::string& program, const std::vector<std::string>& args,
                         const std::string& currentDir, int stdoutFd, int stderrFd) {
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in order in the child: input is replaced first, then 1 and 2 are
    // duplicated, and closefrom(3) comes last to drop every other descriptor.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&fa, stderrFd, 2);
    if (!currentDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, currentDir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns its error code instead of setting errno, so rc itself becomes the
    // message.
    if (rc != 0) return Fail(std::strerror(rc));
    return pid;
}

}  // namespace ovrin::platform
