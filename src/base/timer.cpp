/*
 * Implements OneShotTimer on a Clock: each reset cancels the armed run, bumps a generation and
 * schedules a callback that holds only a weak reference to the shared state.
 */
#include "base/timer.h"

namespace ovrin {

struct OneShotTimer::Shared {
    std::mutex mu;
    Clock* clock;
    std::chrono::nanoseconds delay;
    std::function<void()> fn;
    Clock::TimerID id = 0;
    uint64_t generation = 0;
};

OneShotTimer::OneShotTimer(std::chrono::nanoseconds delay, std::function<void()> fn, Clock& clock)
    : s_(std::make_shared<Shared>()) {
    s_->clock = &clock;
    s_->delay = delay;
    s_->fn = std::move(fn);
}

OneShotTimer::~OneShotTimer() { stop(); }

void OneShotTimer::reset() {
    std::lock_guard lock(s_->mu);
    if (s_->id) s_->clock->cancel(s_->id);
    uint64_t gen = ++s_->generation;
    // A callback that outlives the timer finds the state gone and does nothing.
    std::weak_ptr<Shared> weak = s_;
    s_->id = s_->clock->schedule(s_->delay, [weak, gen] {
        auto s = weak.lock();
        if (!s) return;
        {
            std::lock_guard lock(s->mu);
            if (s->generation != gen) return;  // re-armed or stopped meanwhile
            s->id = 0;
        }
        // fn runs after the lock is released, so it may call reset() or stop() on this timer.
        s->fn();
    });
}

void OneShotTimer::stop() {
    std::lock_guard lock(s_->mu);
    // The generation bump disarms a callback that cancel() could no longer stop.
    ++s_->generation;
    if (s_->id) s_->clock->cancel(s_->id);
    s_->id = 0;
}

bool OneShotTimer::armed() const {
    std::lock_guard lock(s_->mu);
    return s_->id != 0;
}

}  // namespace ovrin
