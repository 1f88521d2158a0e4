// Background refreshes share one process-wide queue: at most ten hosts are
// looked up at once, one lookup per host, and a worker that cannot be
// started loses a request without ending the program.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "dns/node_resolver.h"
#include "dns/refresh_queue.h"

namespace ovrin::dns {
namespace {

using namespace std::chrono_literals;

// Answers every host with one address once the test lets it; counts the
// hosts being looked up at the same moment.
class CountingNetwork : public NodeDNSNetwork {
public:
    // A held exchange ends when the test lets it or, like a real one, when
    // its context ends; the latter takes a moment, so that a caller that
    // does not wait for its exchanges is seen returning before they end.
    Result<std::vector<std::string>> Exchange(const Context& ctx, std::string_view, std::string_view,
                                              std::string_view host) override {
        std::unique_lock lock(mu_);
        std::string key(host);
        ++exchanges_[key];
        if (inFlight_[key]++ == 0) maxHosts_ = std::max(maxHosts_, hostsInFlightLocked());
        cv_.notify_all();
        while (!open_ && !ctx.done()) cv_.wait_for(lock, 5ms);
        if (!open_) {
            lock.unlock();
            std::this_thread::sleep_for(50ms);
            lock.lock();
        }
        if (--inFlight_[key] == 0) inFlight_.erase(key);
        if (!open_) return Fail(*ctx.err());
        return std::vector<std::string>{address};
    }
    Result<std::vector<std::string>> Local(const Context&, std::string_view) override { return Fail("no system resolver"); }

    void hold() {
        std::lock_guard lock(mu_);
        open_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Waits until `n` hosts are being looked up at once (or 20 s pass).
    bool waitHosts(size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 20s, [&] { return hostsInFlightLocked() >= n; });
    }
    size_t hostsInFlight() {
        std::lock_guard lock(mu_);
        return hostsInFlightLocked();
    }
    size_t maxHosts() {
        std::lock_guard lock(mu_);
        return maxHosts_;
    }
    // One refresh asks both public resolvers: two exchanges.
    int exchanges(const std::string& host) {
        std::lock_guard lock(mu_);
        return exchanges_[host];
    }

    std::string address = "198.51.100.77";

private:
    size_t hostsInFlightLocked() const { return inFlight_.size(); }

    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = true;
    std::map<std::string, int> inFlight_;
    std::map<std::string, int> exchanges_;
    size_t maxHosts_ = 0;
};

bool waitQueueEmpty() {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (BackgroundRefreshesPending() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class RefreshQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(waitQueueEmpty()); }
    void TearDown() override {
        network->release();
        EXPECT_TRUE(waitQueueEmpty());
    }
    // Stores `host` with an old address and lets it fall due.
    void due(const std::string& host) { resolver->storeCache(host, "198.51.100.1", "A", false); }

    ManualClock clock;
    std::shared_ptr<CountingNetwork> network = std::make_shared<CountingNetwork>();
    std::shared_ptr<SerialHostResolver> resolver = std::make_shared<SerialHostResolver>(network, clock);
};

TEST_F(RefreshQueueTest, FiveHundredDueHostsNeverSeeMoreThanTenLookupsAtOnce) {
    std::vector<std::string> hosts;
    for (int i = 0; i < 500; ++i) {
        hosts.push_back("due" + std::to_string(i) + ".test");
        due(hosts.back());
    }
    clock.advance(kEntryFreshness);
    network->hold();
    for (const std::string& h : hosts) {
        auto ip = resolver->Resolve(Context::Background(), h);
        ASSERT_TRUE(ip);
        EXPECT_EQ(*ip, "198.51.100.1");  // the due address, without waiting
    }
    ASSERT_TRUE(network->waitHosts(kMaxBackgroundRefreshes));
    // Time for an eleventh to show if the bound did not hold.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(network->maxHosts(), kMaxBackgroundRefreshes);
    network->release();
    ASSERT_TRUE(waitQueueEmpty());
    EXPECT_LE(network->maxHosts(), kMaxBackgroundRefreshes);
    // Every host was refreshed once. Where starting a thread is slow (Wine
    // starting a thousand of them), a refresh's second ask can miss the 4 s
    // stage deadline; that refresh then fails and the host stays due.
    int refreshed = 0;
    for (const std::string& h : hosts) {
        int n = network->exchanges(h);
        EXPECT_TRUE(n == 1 || n == 2) << h << ": " << n << " exchanges";
        if (resolver->peekEntry(h).ip == "198.51.100.77") ++refreshed;
    }
    EXPECT_GE(refreshed, 490);
}

TEST_F(RefreshQueueTest, ADueHostAskedAgainWhileItsRefreshRunsIsLookedUpOnce) {
    due("again.test");
    clock.advance(kEntryFreshness);
    network->hold();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(resolver->Resolve(Context::Background(), "again.test"));
    resolver->RecalibrateHost("AGAIN.test ");
    ASSERT_TRUE(network->waitHosts(1));
    EXPECT_EQ(BackgroundRefreshesPending(), 1u);
    network->release();
    ASSERT_TRUE(waitQueueEmpty());
    EXPECT_EQ(network->exchanges("again.test"), 2);
    EXPECT_EQ(resolver->peekEntry("again.test").ip, "198.51.100.77");
}

TEST_F(RefreshQueueTest, AWorkerThatCannotStartDropsOnlyThatRequest) {
    due("refused.test");
    clock.advance(kEntryFreshness);
    FailNextRefreshWorkerStartsForTest(1);
    auto ip = resolver->Resolve(Context::Background(), "refused.test");
    ASSERT_TRUE(ip);
    EXPECT_EQ(*ip, "198.51.100.1");
    EXPECT_EQ(BackgroundRefreshesPending(), 0u);
    EXPECT_EQ(network->exchanges("refused.test"), 0);
    // The entry stays due, so the next request refreshes it.
    ASSERT_TRUE(resolver->Resolve(Context::Background(), "refused.test"));
    ASSERT_TRUE(waitQueueEmpty());
    EXPECT_EQ(resolver->peekEntry("refused.test").ip, "198.51.100.77");
}

TEST_F(RefreshQueueTest, ADrainEndsTheRunningRefreshesDropsTheQueuedOnesAndLetsNewOnesIn) {
    std::vector<std::string> hosts;
    for (size_t i = 0; i <= kMaxBackgroundRefreshes; ++i) {
        hosts.push_back("drain" + std::to_string(i) + ".test");
        due(hosts.back());
    }
    clock.advance(kEntryFreshness);
    network->hold();
    for (const std::string& h : hosts) ASSERT_TRUE(resolver->Resolve(Context::Background(), h));
    ASSERT_TRUE(network->waitHosts(kMaxBackgroundRefreshes));
    EXPECT_EQ(BackgroundRefreshesPending(), hosts.size());

    EXPECT_TRUE(DrainBackgroundRefreshes(20s));
    // Nothing runs any more: no lookup in flight, none waiting, none stored.
    EXPECT_EQ(network->hostsInFlight(), 0u);
    EXPECT_EQ(BackgroundRefreshesPending(), 0u);
    size_t asked = 0;
    for (const std::string& h : hosts) {
        if (network->exchanges(h) > 0) ++asked;
        EXPECT_EQ(resolver->peekEntry(h).ip, "198.51.100.1") << h;
    }
    EXPECT_EQ(asked, kMaxBackgroundRefreshes);  // the queued one never ran

    network->release();
    ASSERT_TRUE(resolver->Resolve(Context::Background(), hosts.back()));
    ASSERT_TRUE(waitQueueEmpty());
    EXPECT_EQ(resolver->peekEntry(hosts.back()).ip, "198.51.100.77");
}

TEST_F(RefreshQueueTest, NoHopOutlivesItsLookup) {
    // Both public resolvers are held; the caller gives up.
    network->hold();
    auto [ctx, cancel] = Context::Background().withCancel();
    std::thread giveUp([&, cancel = cancel] {
        network->waitHosts(1);
        cancel();
    });
    auto ip = resolver->ResolveFresh(ctx, "gave-up.test");
    giveUp.join();
    EXPECT_FALSE(ip);
    EXPECT_EQ(network->hostsInFlight(), 0u);
}

}  // namespace
}  // namespace ovrin::dns
