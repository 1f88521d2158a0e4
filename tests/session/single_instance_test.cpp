#include <gtest/gtest.h>

#include <chrono>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/format.h"
#include "session/single_instance.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

// Names of this test only, so a client or another run is not disturbed.
// Windows drops named objects with their last handle; the POSIX stand-in
// keeps them as files, which the test removes when it ends.
class TestNames {
public:
    TestNames() {
        std::string tag = Format("OvrinWin7Test_%d", static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
        names_ = {"Local\\" + tag + "_SingleInstance", "Global\\" + tag + "_SingleInstance", "Local\\" + tag + "_Activate"};
    }
    ~TestNames() {
#ifndef _WIN32
        for (const std::string* name : {&names_.sessionLock, &names_.machineLock, &names_.activateSignal})
            ::unlink(InstanceObjectPath(*name).c_str());
#endif
    }
    TestNames(const TestNames&) = delete;
    TestNames& operator=(const TestNames&) = delete;
    operator const InstanceNames&() const { return names_; }
    const InstanceNames* operator->() const { return &names_; }

private:
    InstanceNames names_;
};

TEST(SingleInstance, SecondProcessSeesTheLockAndWakesTheFirst) {
    TestNames names;
    auto first = AcquireSingleInstance(names);
    ASSERT_TRUE(first.first);

    // In the same process the lock is held too.
    auto again = AcquireSingleInstance(names);
    EXPECT_FALSE(again.first);
    again.release();  // does nothing

    auto wait = OpenActivateWait();
    ASSERT_TRUE(wait);
    EXPECT_FALSE(WaitActivateSignal(*wait, std::chrono::milliseconds(0))) << "no second start yet";

    auto second = testing::TestProcess::start(testing::testChildPath(),
                                              {"second-instance", names->sessionLock, names->machineLock, names->activateSignal});
    ASSERT_TRUE(second);
    auto code = second->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    // Its two signals, 80 ms apart, were set before we looked: whether
    // they count once or twice, one take finds them.
    EXPECT_TRUE(WaitActivateSignal(*wait, std::chrono::seconds(10)));

    // The release closes the signal, not the waiter's own handle.
    first.release();
    EXPECT_FALSE(OpenActivateWait()) << "no signal is held after the release";
    EXPECT_FALSE(WaitActivateSignal(*wait, std::chrono::milliseconds(0)));
    CloseActivateWait(*wait);

    // After the release a new start is first again.
    auto later = AcquireSingleInstance(names);
    EXPECT_TRUE(later.first);
    later.release();
}

TEST(SingleInstance, SignalWithoutARunningInstanceDoesNothing) {
    TestNames names;
    SignalActivateExisting(names);
    NotifyAlreadyRunning(names);
    auto first = AcquireSingleInstance(names);
    EXPECT_TRUE(first.first);
    first.release();
}

TEST(SingleInstance, NoWaitWithoutTheSignalOfThisProcess) {
    EXPECT_FALSE(OpenActivateWait());
    TestNames names;
    auto first = AcquireSingleInstance(names);
    ASSERT_TRUE(first.first);
    auto wait = OpenActivateWait();
    ASSERT_TRUE(wait);
    CloseActivateWait(*wait);
    first.release();
    EXPECT_FALSE(OpenActivateWait());
}

}  // namespace
}  // namespace ovrin::session
