// Where the shell's work runs: blocking Backend calls on workers the
// executor owns, results back on the window thread, delayed work through
// the injectable clock. Workers are joined, never detached, so nothing they
// use can end under them; hand-backs check that their target still lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/clock.h"

namespace ovrin::ui {

// Something that hands-backs and delayed work can outlive: the owner keeps
// the Lifetime, work keeps a Lifetime::Watch, and a watched function runs
// only while its owner lives. Owner and watched functions share one thread
// (the window thread), so the check cannot race the owner's end.
class Lifetime {
public:
    Lifetime() : token_(std::make_shared<char>(0)) {}
    using Watch = std::weak_ptr<char>;
    Watch watch() const { return token_; }
    // Ends early, before the owner's other members go.
    void end() { token_.reset(); }
    // f, runnable only while the owner lives.
    static std::function<void()> guard(Watch w, std::function<void()> f) {
        return [w = std::move(w), f = std::move(f)] {
            if (!w.expired()) f();
        };
    }

private:
    std::shared_ptr<char> token_;
};

class Executor {
public:
    // `post` queues a function for the window thread (false when the window
    // is gone; the function is then dropped). `clock` runs delayed work.
    Executor(std::function<bool(std::function<void()>)> post, Clock& clock);
    // Waits for every worker; pending delayed work is cancelled.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Runs `work` on a worker of its own.
    void runOnWorker(std::function<void()> work);
    // Queues `f` for the window thread; dropped after stop() or when the window is gone.
    bool post(std::function<void()> f);
    // Queues `f` for the window thread `delay` from now, measured by the clock.
    void postAfter(std::chrono::nanoseconds delay, std::function<void()> f);

    // No more posting; delayed work not yet due is cancelled. Workers keep running.
    void stop();
    // Waits up to `timeout` for every worker to end; true when none is left.
    bool waitIdle(std::chrono::milliseconds timeout);
    // Workers not yet ended (for tests and the quit wait).
    size_t running() const;

private:
    void reapFinished();  // joins the workers that have ended; caller holds mu_

    std::function<bool(std::function<void()>)> post_;
    Clock& clock_;
    mutable std::mutex mu_;
    std::condition_variable idle_;
    bool stopped_ = false;
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    std::list<Worker> workers_;
    std::set<Clock::TimerID> timers_;
};

}  // namespace ovrin::ui
