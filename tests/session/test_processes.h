// Starting the session tests' helper processes and waiting with limits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "platform/platform.h"
#include "session/child_process.h"

namespace ovrin::session::testing {

// A file beside the running test executable.
inline std::string besideTestExe(const std::string& name) {
    auto exe = platform::ExecutablePath();
    return exe ? JoinPath(DirName(*exe), name) : name;
}

inline std::string testChildPath() {
#ifdef _WIN32
    return besideTestExe("session_test_child.exe");
#else
    return besideTestExe("session_test_child");
#endif
}

// A helper process, killed when the test lets go of it; its output is
// drained so it never blocks on a full pipe. The drains may outlive the
// object: a process the helper started (Wine starts its desktop process
// for a settings broadcast) can hold the pipe open after the helper ends.
class TestProcess {
public:
    static std::unique_ptr<TestProcess> start(const std::string& program, std::vector<std::string> args) {
        auto child = StartChild({program, std::move(args), ""});
        if (!child) {
            ADD_FAILURE() << "start " << program << ": " << child.error().message();
            return nullptr;
        }
        return std::unique_ptr<TestProcess>(new TestProcess(std::move(*child)));
    }

    ~TestProcess() {
        if (!exited_) (void)s_->child->terminate();
        if (!exited_) (void)wait();
    }

    long pid() const { return s_->child->pid(); }
    Result<int> wait() {
        auto r = s_->child->waitExit();
        exited_ = true;
        return r;
    }
    void kill() { (void)s_->child->terminate(); }
    // What the process has written to its standard output and error so far.
    std::string outputSoFar() {
        std::lock_guard lock(s_->mu);
        return s_->out;
    }

private:
    struct Shared {
        std::unique_ptr<ChildProcess> child;
        std::mutex mu;
        std::string out;
    };

    explicit TestProcess(std::unique_ptr<ChildProcess> c) : s_(std::make_shared<Shared>()) {
        s_->child = std::move(c);
        std::thread(drain, s_).detach();
    }
    static void drain(std::shared_ptr<Shared> s) {
        char buf[1024];
        for (;;) {
            auto n = s->child->read(buf, sizeof buf);
            if (!n || *n == 0) return;
            std::lock_guard lock(s->mu);
            s->out.append(buf, *n);
        }
    }

    std::shared_ptr<Shared> s_;
    bool exited_ = false;
};

// Polls `cond` every 10 ms until it holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace ovrin::session::testing
