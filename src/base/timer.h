// Restartable one-shot timer: reset() (re)arms it, so repeated requests
// within the delay coalesce into one run after the last of them.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "base/clock.h"

namespace ovrin {

class OneShotTimer {
public:
    OneShotTimer(std::chrono::nanoseconds delay, std::function<void()> fn, Clock& clock = Clock::System());
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Arms the timer to fire `delay` from now, replacing an armed run.
    void reset();
    // Disarms; a run already under way completes.
    void stop();
    bool armed() const;

private:
    struct Shared;
    std::shared_ptr<Shared> s_;
};

}  // namespace ovrin
