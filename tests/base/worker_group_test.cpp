/*
 * Tests WorkerGroup, which runs callables on their own threads and tracks how many are live. start
 * launches one worker, running reports the live count, and waitIdle blocks until that count
 * reaches zero or the timeout passes. close makes later start and enterCaller calls fail but
 * leaves running workers alone. enterCaller hands back a slot that counts as a worker until it is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/worker_group.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;

TEST(WorkerGroup, WaitsForItsWorkersAndRefusesNewOnesOnceClosed) {
    WorkerGroup group;
    std::promise<void> release;
    // A shared_future lets each of the three lambdas hold its own copy, so a single set_value
    // releases them all at once.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(group.start([&, released] {
            released.wait();
            ++done;
        }));
    }
    // All three workers are still blocked, so the wait must time out and report false.
    EXPECT_FALSE(group.waitIdle(20ms));
    EXPECT_EQ(group.running(), 3u);
    group.close();
    bool ran = false;
    EXPECT_FALSE(group.start([&] { ran = true; }));
    release.set_value();
    // Closing does not cancel workers already running; they finish once released.
    EXPECT_TRUE(group.waitIdle(10s));
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(group.closed());
}

TEST(WorkerGroup, FinishedWorkersAreJoinedAsNewOnesStart) {
    WorkerGroup group;
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(group.start([&] { ++done; }));
        // At i = 0, 50, 100 and 150 the group drains completely, so later starts happen while
        // earlier workers have already finished.
        if (i % 50 == 0) {
            EXPECT_TRUE(group.waitIdle(10s));
        }
    }
    EXPECT_TRUE(group.waitIdle(10s));
    EXPECT_EQ(done, 200);
    EXPECT_EQ(group.running(), 0u);
}

TEST(WorkerGroup, ACallerInsideCountsAsAWorkerUntilItLeaves) {
    WorkerGroup group;
    std::promise<void> entered, release;
    std::thread caller([&] {
        // The slot lives until this lambda returns, which happens only after release is set.
        auto slot = group.enterCaller();
        ASSERT_TRUE(slot);
        entered.set_value();
        release.get_future().wait();
    });
    entered.get_future().wait();
    EXPECT_EQ(group.running(), 1u);
    group.close();
    // A closed group hands out no new caller slots.
    EXPECT_FALSE(group.enterCaller());
    // The caller that entered before close still keeps the group busy.
    EXPECT_FALSE(group.waitIdle(20ms));
    release.set_value();
    EXPECT_TRUE(group.waitIdle(10s));
    caller.join();
}

}  // namespace
}  // namespace ovrin
