#include "base/clock.h"

#include <condition_variable>
#include <thread>

namespace ovrin {

namespace {

// Its callbacks run on one background thread at a time. The thread ends
// after a second with nothing armed and the next timer starts another:
// an idle client keeps no thread for its timers.
class SystemClock : public Clock {
public:
    ~SystemClock() override {
        std::thread last;
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            last = std::move(worker_);
        }
        cv_.notify_all();
        if (last.joinable()) last.join();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }

    TimerID schedule(std::chrono::nanoseconds delay, std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        TimerID id = queue_.add(now() + delay, std::move(fn));
        if (running_) {
            cv_.notify_all();
        } else {
            worker_ = std::thread([this] { run(); });
            running_ = true;
        }
        return id;
    }

    bool cancel(TimerID id) override {
        std::lock_guard lock(mu_);
        return queue_.cancel(id);
    }

private:
    static constexpr auto kIdleLinger = std::chrono::seconds(1);

    void run() {
        std::unique_lock lock(mu_);
        while (!stopping_) {
            if (queue_.empty()) {
                if (!cv_.wait_for(lock, kIdleLinger, [this] { return stopping_ || !queue_.empty(); })) break;
                continue;
            }
            // A copy: the timer may be cancelled while we wait.
            TimePoint at = queue_.nextAt();
            if (at > now()) {
                cv_.wait_until(lock, at);
                continue;
            }
            auto fn = queue_.popNext();
            lock.unlock();
            fn();
            lock.lock();
        }
        running_ = false;
        // An idle end lets go of itself (nobody is left to join it): from
        // here it only unlocks mu_ and returns, touching no timer's owner,
        // and the system clock is never destroyed. A stop is joined by the
        // destructor, which has taken the thread.
        if (worker_.joinable()) worker_.detach();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    TimerQueue queue_;
    bool stopping_ = false;  // guarded by mu_
    bool running_ = false;   // a thread is in run(); guarded by mu_
    // A plain thread rather than std::jthread, which libc++ 16 (the fuzzing
    // builds) lacks.
    std::thread worker_;  // guarded by mu_
};

}  // namespace

Clock::TimerID TimerQueue::add(Clock::TimePoint at, std::function<void()> fn) {
    Clock::TimerID id = next_++;
    timers_.emplace(at, std::make_pair(id, std::move(fn)));
    return id;
}

bool TimerQueue::cancel(Clock::TimerID id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

std::function<void()> TimerQueue::popNext() {
    auto first = timers_.begin();
    auto fn = std::move(first->second.second);
    timers_.erase(first);
    return fn;
}

Clock& Clock::System() {
    // Never destroyed: timers may still be armed while static objects die.
    static SystemClock* clock = new SystemClock();
    return *clock;
}

ManualClock::ManualClock() : now_(std::chrono::steady_clock::now()), wall_(std::chrono::system_clock::now()) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
    std::lock_guard lock(mu_);
    return wall_;
}

Clock::TimerID ManualClock::schedule(std::chrono::nanoseconds delay, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    return queue_.add(now_ + delay, std::move(fn));
}

bool ManualClock::cancel(TimerID id) {
    std::lock_guard lock(mu_);
    return queue_.cancel(id);
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    auto target = now_ + d;
    for (;;) {
        if (queue_.empty() || queue_.nextAt() > target) break;
        auto delta = queue_.nextAt() - now_;
        now_ = queue_.nextAt();
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(delta);
        auto fn = queue_.popNext();
        lock.unlock();
        fn();
        lock.lock();
    }
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - now_);
    now_ = target;
}

size_t ManualClock::pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

bool SleepFor(Clock& clock, const Context& ctx, std::chrono::nanoseconds d) {
    auto [sleep, wake] = ctx.withCancel();
    auto timer = clock.schedule(d, wake);
    while (!sleep.waitDone(std::chrono::hours(1))) {
    }
    clock.cancel(timer);
    wake();
    return !ctx.done();
}

}  // namespace ovrin
