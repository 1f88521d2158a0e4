// The executor: workers it joins, posts it drops once stopped, delayed
// work on the injected clock that a stop cancels.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include "ui/executor.h"

namespace ovrin::ui {
namespace {

using namespace std::chrono_literals;

// Stands in for the UI thread's post function. The poster appends under the lock and always
// reports success. run swaps the whole batch out and runs it outside the lock, so work posted
// while it runs waits for the next run; it returns how many items it ran.
struct Queue {
    std::mutex mu;
    std::deque<std::function<void()>> items;
    std::function<bool(std::function<void()>)> poster() {
        return [this](std::function<void()> f) {
            std::lock_guard lock(mu);
            items.push_back(std::move(f));
            return true;
        };
    }
    int run() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mu);
            now.swap(items);
        }
        for (auto& f : now) f();
        return static_cast<int>(now.size());
    }
};

TEST(Executor, DelayedWorkRunsOnTheClockAndAStopCancelsIt) {
    Queue q;
    ManualClock clock;
    Executor ex(q.poster(), clock);
    int ran = 0;
    ex.postAfter(3s, [&] { ++ran; });
    ex.postAfter(10s, [&] { ran += 10; });
    // After 2s the 3s task is not yet due, so nothing is posted; one more second reaches it and
    // exactly one item arrives.
    clock.advance(2s);
    EXPECT_EQ(q.run(), 0);
    clock.advance(1s);
    EXPECT_EQ(q.run(), 1);
    EXPECT_EQ(ran, 1);
    ex.stop();
    // The stop removes the 10s task from the clock, so advancing past it posts nothing.
    EXPECT_EQ(clock.pending(), 0u);
    clock.advance(20s);
    EXPECT_EQ(q.run(), 0);
    // Once stopped, post reports failure and postAfter leaves nothing on the clock.
    EXPECT_FALSE(ex.post([] {}));
    ex.postAfter(1s, [] {});
    EXPECT_EQ(clock.pending(), 0u) << "nothing is scheduled after a stop";
}

TEST(Executor, WaitIdleIsBoundedAndTheDestructorJoins) {
    Queue q;
    ManualClock clock;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> finished{false};
    {
        Executor ex(q.poster(), clock);
        // The worker blocks on the shared future until the gate is opened, so it is still running
        // when the wait below times out.
        ex.runOnWorker([open, &finished] {
            open.wait();
            finished = true;
        });
        EXPECT_EQ(ex.running(), 1u);
        EXPECT_FALSE(ex.waitIdle(50ms)) << "a held worker makes the wait time out";
        // The gate opens 50ms later from a detached thread. Leaving the block then runs the
        // destructor, which must join the worker before returning.
        std::thread([&gate] {
            std::this_thread::sleep_for(50ms);
            gate.set_value();
        }).detach();
    }
    EXPECT_TRUE(finished) << "the executor ended only after its worker";
}

TEST(Executor, FinishedWorkersAreReapedAndTheirPostsArrive) {
    Queue q;
    ManualClock clock;
    Executor ex(q.poster(), clock);
    std::atomic<int> sum{0};
    for (int i = 1; i <= 20; ++i) {
        // Each worker posts back to the queue; nothing runs until q.run, and the 20 posts sum to
        // 1+2+…+20 = 210.
        ex.runOnWorker([&ex, &sum, i] { ex.post([&sum, i] { sum += i; }); });
    }
    ASSERT_TRUE(ex.waitIdle(30s));
    // Zero running after the wait shows finished workers were reaped, not just left idle.
    EXPECT_EQ(ex.running(), 0u);
    EXPECT_EQ(q.run(), 20);
    EXPECT_EQ(sum, 210);
}

TEST(Lifetime, GuardedWorkRunsOnlyWhileItsOwnerLives) {
    int ran = 0;
    std::function<void()> f;
    {
        Lifetime owner;
        // The guarded call runs once while the owner lives; after the owner is destroyed the same
        // call does nothing, so ran stays 1.
        f = Lifetime::guard(owner.watch(), [&] { ++ran; });
        f();
    }
    f();
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace ovrin::ui
