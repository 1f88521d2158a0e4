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
    PosixChild(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
    ~PosixChild() override {
        ::close(out_);
        ::close(err_);
    }

    long pid() const override { return pid_; }

    Result<size_t> read(Stream stream, char* buf, size_t size) override {
        int fd = stream == Stream::Output ? out_ : err_;
        for (;;) {
            ssize_t n = ::read(fd, buf, size);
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
    int out_, err_;
    std::mutex mu_;
    bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartChild(const ChildSpec& spec) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return Fail(Format("pipe: %s", std::strerror(errno)));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return Fail(Format("pipe: %s", std::strerror(e)));
    }

    auto pid = platform::SpawnChild(spec.program, spec.args, spec.currentDir, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (!pid) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return Fail(pid.error());
    }
    return std::unique_ptr<ChildProcess>(new PosixChild(*pid, outPipe[0], errPipe[0]));
}

}  // namespace ovrin::session
