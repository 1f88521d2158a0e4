#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "platform/posix/spawn.h"
#include "session/child_process.h"

namespace ovrin::session {

namespace {

class PosixChild : public ChildProcess {
public:
    PosixChild(pid_t pid, int out) : pid_(pid), out_(out) {}
    ~PosixChild() override { ::close(out_); }

    long pid() const override { return pid_; }

    Result<size_t> read(char* buf, size_t size) override {
        for (;;) {
            ssize_t n = ::read(out_, buf, size);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return Fail(Format("read pipe: %s", std::strerror(errno)));
        }
    }

    Result<int> waitExit() override {
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, 0);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) return Fail(Format("wait: %s", std::strerror(errno)));
        }
        std::lock_guard lock(mu_);
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }

    Status terminate() override {
        // Once reaped the pid may belong to someone else.
        std::lock_guard lock(mu_);
        if (reaped_) return {};
        if (::kill(pid_, SIGKILL) != 0) return Fail(Format("kill: %s", std::strerror(errno)));
        return {};
    }

private:
    pid_t pid_;
    int out_;
    std::mutex mu_;
    bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartChild(const ChildSpec& spec) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return Fail(Format("pipe: %s", std::strerror(errno)));

    auto pid = platform::SpawnChild(spec.program, spec.args, spec.currentDir, outPipe[1], outPipe[1]);
    ::close(outPipe[1]);
    if (!pid) {
        ::close(outPipe[0]);
        return Fail(pid.error());
    }
    return std::unique_ptr<ChildProcess>(new PosixChild(*pid, outPipe[0]));
}

}  // namespace ovrin::session
