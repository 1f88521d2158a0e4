// Injectable clock for the program's long timers (1 hour, 7 days, 400 ms,
// 300 ms, 3 s), so tests can advance time instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace ovrin {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using TimerID = uint64_t;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Wall-clock time, for stamps written to files.
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // Runs `fn` once, `delay` from now, on a thread of the clock's choosing.
    virtual TimerID schedule(std::chrono::nanoseconds delay, std::function<void()> fn) = 0;
    // Cancels a scheduled run; returns false when it already ran or is running.
    virtual bool cancel(TimerID id) = 0;

    // The real clock; its callbacks run on one background thread at a time,
    // which ends when nothing has been armed for a second.
    static Clock& System();
};

// Sleeps `d` on `clock` (so a manual clock's advance() ends it), or until
// `ctx` is done; false when woken by the context.
bool SleepFor(Clock& clock, const Context& ctx, std::chrono::nanoseconds d);

// The pending timers of a clock, earliest first. Not locked: its clock's
// mutex guards it.
class TimerQueue {
public:
    Clock::TimerID add(Clock::TimePoint at, std::function<void()> fn);
    bool cancel(Clock::TimerID id);
    bool empty() const { return timers_.empty(); }
    size_t size() const { return timers_.size(); }
    // When the earliest timer is due; only when not empty.
    Clock::TimePoint nextAt() const { return timers_.begin()->first; }
    // Removes the earliest timer and returns its function; only when not empty.
    std::function<void()> popNext();

private:
    Clock::TimerID next_ = 1;
    std::multimap<Clock::TimePoint, std::pair<Clock::TimerID, std::function<void()>>> timers_;
};

// A clock that only moves when told; due callbacks run inside advance().
class ManualClock : public Clock {
public:
    ManualClock();
    TimePoint now() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    TimerID schedule(std::chrono::nanoseconds delay, std::function<void()> fn) override;
    bool cancel(TimerID id) override;
    void advance(std::chrono::nanoseconds d);
    size_t pending() const;

private:
    mutable std::mutex mu_;
    TimePoint now_;
    std::chrono::system_clock::time_point wall_;
    TimerQueue queue_;
};

}  // namespace ovrin
