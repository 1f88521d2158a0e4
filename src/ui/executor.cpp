#include "ui/executor.h"

#include <vector>

namespace ovrin::ui {

Executor::Executor(std::function<bool(std::function<void()>)> post, Clock& clock)
    : post_(std::move(post)), clock_(clock) {}

Executor::~Executor() {
    stop();
    std::list<Worker> left;
    {
        // A timer that could not be cancelled is running its callback now.
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return timers_.empty(); });
        left.swap(workers_);
    }
    for (Worker& w : left) {
        if (w.thread.joinable()) w.thread.join();
    }
}

void Executor::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();  // it has returned from its body already
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Executor::runOnWorker(std::function<void()> work) {
    std::lock_guard lock(mu_);
    reapFinished();
    Worker& w = workers_.emplace_back();
    w.thread = std::thread([this, &w, work = std::move(work)] {
        work();
        std::lock_guard lock(mu_);
        w.done = true;
        idle_.notify_all();
    });
}

bool Executor::post(std::function<void()> f) {
    {
        std::lock_guard lock(mu_);
        if (stopped_) return false;
    }
    return post_(std::move(f));
}

void Executor::postAfter(std::chrono::nanoseconds delay, std::function<void()> f) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    // The id is known only after scheduling; the callback finds it through
    // a shared slot (written under mu_, which the callback takes first).
    auto id = std::make_shared<Clock::TimerID>(0);
    *id = clock_.schedule(delay, [this, id, f = std::move(f)]() mutable {
        std::unique_lock lock(mu_);
        if (!stopped_) {
            lock.unlock();
            post(std::move(f));
            lock.lock();
        }
        // Forgetting the id last lets the destructor wait for this call.
        timers_.erase(*id);
        idle_.notify_all();
    });
    timers_.insert(*id);
}

void Executor::stop() {
    std::unique_lock lock(mu_);
    stopped_ = true;
    std::set<Clock::TimerID> pending = timers_;
    lock.unlock();
    std::vector<Clock::TimerID> cancelled;
    for (Clock::TimerID id : pending) {
        if (clock_.cancel(id)) cancelled.push_back(id);
    }
    lock.lock();
    for (Clock::TimerID id : cancelled) timers_.erase(id);
}

bool Executor::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    bool idle = idle_.wait_for(lock, timeout, [this] {
        for (const Worker& w : workers_) {
            if (!w.done) return false;
        }
        return true;
    });
    reapFinished();
    return idle;
}

size_t Executor::running() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const Worker& w : workers_) n += w.done ? 0 : 1;
    return n;
}

}  // namespace ovrin::ui
