#include "base/clock.h"

#include <condition_variable>
#include <thread>

namespace ovrin {

namespace {

class SystemClock : public Clock {
public:
    SystemClock() : worker_([this](std::stop_token st) { run(st); }) {}
    ~SystemClock() override {
        worker_.request_stop();
        cv_.notify_all();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }

    TimerID schedule(std::chrono::nanoseconds delay, std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        TimerID id = next_++;
        auto at = now() + delay;
        queue_.emplace(at, std::make_pair(id, std::move(fn)));
        cv_.notify_all();
        return id;
    }

    bool cancel(TimerID id) override {
        std::lock_guard lock(mu_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->second.first == id) {
                queue_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    void run(std::stop_token st) {
        std::unique_lock lock(mu_);
        while (!st.stop_requested()) {
            if (queue_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = queue_.begin();
            if (first->first > now()) {
                cv_.wait_until(lock, first->first);
                continue;
            }
            auto fn = std::move(first->second.second);
            queue_.erase(first);
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    TimerID next_ = 1;
    std::multimap<TimePoint, std::pair<TimerID, std::function<void()>>> queue_;
    std::jthread worker_;
};

}  // namespace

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
    TimerID id = next_++;
    queue_.emplace(now_ + delay, std::make_pair(id, std::move(fn)));
    return id;
}

bool ManualClock::cancel(TimerID id) {
    std::lock_guard lock(mu_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->second.first == id) {
            queue_.erase(it);
            return true;
        }
    }
    return false;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    auto target = now_ + d;
    for (;;) {
        auto first = queue_.begin();
        if (first == queue_.end() || first->first > target) break;
        auto delta = first->first - now_;
        now_ = first->first;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(delta);
        auto fn = std::move(first->second.second);
        queue_.erase(first);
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

}  // namespace ovrin
