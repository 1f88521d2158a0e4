#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacks) {
    auto [parent, cancel] = Context::Background().withCancel();
    auto [child, childCancel] = parent.withTimeout(1h);
    int called = 0;
    child.onCancel([&] { ++called; });
    EXPECT_FALSE(child.done());
    cancel();
    EXPECT_TRUE(child.done());
    EXPECT_TRUE(child.err()->is(ErrCanceled()));
    EXPECT_EQ(called, 1);
    cancel();  // idempotent
    EXPECT_EQ(called, 1);
    // A callback registered after cancellation runs at once.
    child.onCancel([&] { ++called; });
    EXPECT_EQ(called, 2);
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
    auto [parent, c1] = Context::Background().withTimeout(50ms);
    auto [child, c2] = parent.withTimeout(1h);
    ASSERT_TRUE(child.remaining());
    EXPECT_LE(*child.remaining(), 50ms);
    EXPECT_TRUE(child.waitDone(5s));
    EXPECT_TRUE(child.err()->is(ErrDeadlineExceeded()));
}

TEST(Context, SleepWakesOnCancelFromOtherThread) {
    auto [ctx, cancel] = Context::Background().withCancel();
    std::thread t([c = cancel] {
        std::this_thread::sleep_for(10ms);
        c();
    });
    EXPECT_FALSE(ctx.sleepFor(1h));
    t.join();
    EXPECT_TRUE(Context::Background().sleepFor(1ms));
}

// A worker that removes its callback must be able to free what the callback
// uses: removal waits while the cancelling thread is still inside it.
TEST(Context, RemoveCallbackWaitsForARunningCallback) {
    auto [ctx, cancel] = Context::Background().withCancel();
    std::atomic<bool> entered = false, release = false, finished = false, removed = false;
    uint64_t id = ctx.onCancel([&] {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread canceller([c = cancel] { c(); });
    while (!entered) std::this_thread::yield();
    std::thread remover([&] {
        ctx.removeCallback(id);
        removed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(removed);
    release = true;
    remover.join();
    EXPECT_TRUE(finished);
    canceller.join();
    // Removing from inside a callback on the cancelling thread does not wait for itself.
    auto [ctx2, cancel2] = Context::Background().withCancel();
    uint64_t self = 0;
    self = ctx2.onCancel([&] { ctx2.removeCallback(self); });
    cancel2();
    EXPECT_TRUE(ctx2.done());
}

}  // namespace
}  // namespace ovrin
