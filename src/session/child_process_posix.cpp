#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "platform/posix/spawn.h"
#include "session/child_process.h"

namespace ovrin::session {

namespace {

class PosixChild : public ChildProcess {
public:
    // `out` is the pipe's read end, or -1 when the child writes a file.
    PosixChild(pid_t pid, int out) : pid_(pid), out_(out) {}
    ~PosixChild() override {
        if (out_ >= 0) ::close(out_);
    }

    long pid() const override { return pid_; }

    Result<size_t> read(char* buf, size_t size) override {
        if (out_ < 0) return 0;
        for (;;) {
            ssize_t n = ::read(out_, buf, size);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return Fail(Format("read pipe: %s", std::strerror(errno)));
        }
    }

    // The waits poll, so terminate() is never held off by one; the native
    // build serves tests only, where a 2 ms poll is plenty.
    Result<int> waitExit() override {
        for (;;) {
            auto ended = reap();
            if (!ended) return Fail(ended.error());
            if (*ended) {
                std::lock_guard lock(mu_);
                return exitCode_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool waitExitFor(std::chrono::milliseconds timeout) override {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto ended = reap();
            if (!ended || *ended) return ended && *ended;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Status terminate() override {
        // Once reaped the pid may belong to someone else.
        std::lock_guard lock(mu_);
        if (reaped_) return {};
        if (::kill(pid_, SIGKILL) != 0) return Fail(Format("kill: %s", std::strerror(errno)));
        return {};
    }

private:
    // Whether the child has ended, reaping it once; never blocks.
    Result<bool> reap() {
        std::lock_guard lock(mu_);
        if (reaped_) return true;
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid_, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r < 0) return Fail(Format("wait: %s", std::strerror(errno)));
        if (r == 0) return false;
        reaped_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return true;
    }

    pid_t pid_;
    int out_;
    std::mutex mu_;
    bool reaped_ = false;  // guarded by mu_
    int exitCode_ = 0;     // guarded by mu_
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartChild(const ChildSpec& spec) {
    int out[2] = {-1, -1};  // read end, the child's end
    if (!spec.outputFile.empty()) {
        out[1] = ::open(spec.outputFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (out[1] < 0)
            return std::unexpected(
                Error::WithPayload(Format("open %s: %s", spec.outputFile, std::strerror(errno)), ChildOutputOpenFailed{}));
    } else if (::pipe2(out, O_CLOEXEC) != 0) {
        return Fail(Format("pipe: %s", std::strerror(errno)));
    }

    auto pid = platform::SpawnChild(spec.program, spec.args, spec.currentDir, out[1], out[1]);
    ::close(out[1]);
    if (!pid) {
        if (out[0] >= 0) ::close(out[0]);
        return Fail(pid.error());
    }
    return std::unique_ptr<ChildProcess>(new PosixChild(*pid, out[0]));
}

}  // namespace ovrin::session
