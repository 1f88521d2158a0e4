#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "session/proxy_watchdog.h"

extern char** environ;

namespace ovrin::session {

long currentProcessID() { return ::getpid(); }

// The watcher runs in a session of its own, so a signal to our process
// group does not reach it; a worker reaps it when it ends.
Status startWatcherProcess(const std::string& exe, long selfPID) {
    std::string pidText = std::to_string(selfPID);
    std::string flag = "--proxy-watch";
    std::string prog = exe;
    char* argv[] = {prog.data(), flag.data(), pidText.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Fail(std::strerror(rc));
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

// Linux hands out process ids in order and wraps only at pid_max, so the
// quick reuse that `startedBeforeUs` guards against on Windows does not
// happen here.
Status waitForProcessExit(long pid, bool /*startedBeforeUs*/) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        if (errno == ESRCH) return {};
        if (errno != ENOSYS) return Fail(Format("open process %d: %s", pid, std::strerror(errno)));
        // Kernels before 5.3: look every 100 ms.
        while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return {};
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, -1);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) {
            int e = errno;
            ::close(fd);
            return Fail(Format("wait process %d: %s", pid, std::strerror(e)));
        }
    }
    ::close(fd);
    return {};
}

}  // namespace ovrin::session
