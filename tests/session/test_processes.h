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
// drained so it never blocks on a full pipe.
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
        if (!exited_) (void)child_->terminate();
        if (!exited_) (void)wait();
        for (auto& t : drains_) t.join();
    }

    long pid() const { return child_->pid(); }
    Result<int> wait() {
        auto r = child_->waitExit();
        exited_ = true;
        return r;
    }
    void kill() { (void)child_->terminate(); }
    // What the process has written to its standard output so far.
    std::string outputSoFar() {
        std::lock_guard lock(mu_);
        return out_;
    }
private:
    explicit TestProcess(std::unique_ptr<ChildProcess> c) : child_(std::move(c)) {
        drains_.emplace_back([this] { drain(ChildProcess::Stream::Output, &out_); });
        drains_.emplace_back([this] { drain(ChildProcess::Stream::Error, &err_); });
    }
    void drain(ChildProcess::Stream s, std::string* into) {
        char buf[1024];
        for (;;) {
            auto n = child_->read(s, buf, sizeof buf);
            if (!n || *n == 0) return;
            std::lock_guard lock(mu_);
            into->append(buf, *n);
        }
    }

    std::unique_ptr<ChildProcess> child_;
    std::vector<std::thread> drains_;
    std::mutex mu_;
    std::string out_, err_;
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

// A fresh directory under the system temp directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            path_ = base / ("ovrin-session-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" + std::to_string(i));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string path() const { return PathToUtf8(path_); }
    std::string file(const std::string& name) const { return JoinPath(path(), name); }

private:
    std::filesystem::path path_;
};

}  // namespace ovrin::session::testing
