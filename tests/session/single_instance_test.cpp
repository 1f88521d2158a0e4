#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "session/single_instance.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

// Names of this test run only, so a client or another run is not disturbed.
InstanceNames testNames() {
    std::string tag = Format("OvrinWin7Test_%d", static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return {"Local\\" + tag + "_SingleInstance", "Global\\" + tag + "_SingleInstance", "Local\\" + tag + "_Activate"};
}

TEST(SingleInstance, SecondProcessSeesTheLockAndWakesTheFirst) {
    InstanceNames names = testNames();
    auto first = AcquireSingleInstance(names);
    ASSERT_TRUE(first.first);

    // In the same process the lock is held too.
    auto again = AcquireSingleInstance(names);
    EXPECT_FALSE(again.first);
    again.release();  // does nothing

    // The watcher outlives the test; it holds its own counter.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    WatchActivateSignal([wakes] { ++*wakes; });

    auto second = testing::TestProcess::start(testing::testChildPath(),
                                              {"second-instance", names.sessionLock, names.machineLock, names.activateSignal});
    ASSERT_TRUE(second);
    auto code = second->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(testing::waitFor([&] { return wakes->load() >= 1; }));

    // After the release a new start is first again.
    first.release();
    auto later = AcquireSingleInstance(names);
    EXPECT_TRUE(later.first);
    later.release();
}

TEST(SingleInstance, SignalWithoutARunningInstanceDoesNothing) {
    InstanceNames names = testNames();
    SignalActivateExisting(names);
    NotifyAlreadyRunning(names);
    auto first = AcquireSingleInstance(names);
    EXPECT_TRUE(first.first);
    first.release();
}

TEST(SingleInstance, WatcherWithoutCallbackOrSignalDoesNothing) {
    WatchActivateSignal(nullptr);
    WatchActivateSignal([] { ADD_FAILURE() << "no signal is held"; });
}

}  // namespace
}  // namespace ovrin::session
