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

}  // namespace
}  // namespace ovrin
