// The latency test: the running core measures the whole node selector in
// one group request while the test polls the core's per-node histories, so
// each node's delay is shown as soon as the core has it rather than when the
// slowest node has timed out. One test at a time; a newer one ends the old.
#include <algorithm>
#include <condition_variable>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/strings.h"
#include "core/app.h"
#include "session/clash_api.h"

namespace ovrin::core {

using namespace std::chrono_literals;

namespace {

constexpr int kDefaultLatencyTimeoutMs = 10000;
// The measurement may run this much past the time-out the core was given.
constexpr auto kMeasureSlack = 2000ms;
constexpr auto kHistoryPollInterval = 300ms;
// How long a test whose nodes have all answered still waits for the
// cancelled group request to come back.
constexpr auto kGroupReturnWait = 500ms;
constexpr auto kApplyLockPoll = 50ms;

using DelayMap = std::map<std::string, int>;

Error notConnected() { return Error::New("not connected"); }

Error cancelled(const Context& ctx) {
    return Errorf("latency test cancelled: %w", ctx.err().value_or(ErrCanceled()));
}

// The group request's answer, handed from its worker to the test. It holds
// one answer and never blocks the worker, even when nobody waits any more;
// a cancelled measurement wakes the waiting test as well.
class GroupSlot {
public:
    void put(Result<DelayMap> result) {
        {
            std::lock_guard lock(mu_);
            result_ = std::move(result);
        }
        cv_.notify_all();
    }
    void wake() {
        {
            std::lock_guard lock(mu_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    // Waits until an answer is there, the slot is woken (unless
    // `answerOnly`) or `until` passes; returns the answer when there is one.
    std::optional<Result<DelayMap>> waitUntil(SteadyTime until, bool answerOnly = false) {
        std::unique_lock lock(mu_);
        cv_.wait_until(lock, until, [&] { return result_.has_value() || (woken_ && !answerOnly); });
        return result_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Result<DelayMap>> result_;
    bool woken_ = false;
};

bool sameEntry(const session::ProxyHistory& a, const session::ProxyHistory& b) {
    return a.Delay == b.Delay && a.Time == b.Time;
}

}  // namespace

bool App::NeedsLatencyRoutePrepare() const { return currentView()->running; }

Result<DelayMap> App::TestLatencies(int timeoutMs) { return TestLatenciesIncremental(timeoutMs, nullptr, nullptr); }

void App::CancelLatencyTest() {
    std::lock_guard lock(latencyMu);
    if (latencyTestCancel) {
        latencyTestCancel();
        latencyTestCancel = nullptr;
    }
}

std::pair<Context, std::function<void()>> App::beginLatencyTestCtx() {
    // Under the App's life context, so that shutting down ends a test that
    // has not stored its cancel yet.
    auto [ctx, cancel] = lifeCtx.withCancel();
    uint64_t id;
    {
        std::lock_guard lock(latencyMu);
        if (latencyTestCancel) latencyTestCancel();
        latencyTestCancel = cancel;
        id = ++latencyTestID;
    }
    auto finish = [this, cancel, id] {
        cancel();
        std::lock_guard lock(latencyMu);
        if (latencyTestID == id) latencyTestCancel = nullptr;
    };
    return {ctx, finish};
}

Status App::lockNodeDNSApplyForLatency(const Context& ctx) {
    for (;;) {
        if (nodeDNSApplyMu.try_lock()) return {};
        if (!ctx.sleepFor(kApplyLockPoll)) return Fail(cancelled(ctx));
    }
}

Status App::ensureRemainingRoutesForLatency(const Context& ctx, const LatencyPrepareHooks* hooks) {
    if (ctx.done()) return Fail(cancelled(ctx));
    std::string profile;
    {
        std::lock_guard lock(mu);
        if (!running) return Fail(notConnected());
        profile = subscription;
    }
    if (hooks && hooks->OnPrepareStart) hooks->OnPrepareStart();
    // Under the App's calibration context: cancelling the test does not cut
    // the refresh short, a disconnect does.
    forceWarmRescueHosts(profile, "");
    if (ctx.done()) return Fail(cancelled(ctx));

    if (hooks && hooks->OnReloadStart) hooks->OnReloadStart();
    if (auto st = lockNodeDNSApplyForLatency(ctx); !st) return st;
    std::lock_guard applyLock(nodeDNSApplyMu, std::adopt_lock);
    uint64_t generation;
    Context applyCtx = ctx;
    {
        std::lock_guard lock(mu);
        generation = nodeDNSRefreshGeneration;
        applyCtx = dnsCalibrationCtx;
    }
    if (applyRuntimeDNSFromCache(applyCtx, generation, "latency-rescue") == DNSRescueOutcome::Failed)
        return Fail("latency DNS rescue failed");
    return {};
}

Result<DelayMap> App::TestLatenciesIncremental(int timeoutMs,
                                               const std::function<void(const std::string&, int)>& onResult,
                                               const LatencyPrepareHooks* hooks) {
    // The calling thread counts as one of the App's workers until it
    // returns, so the App is not destroyed under it.
    std::shared_ptr<WorkerGroup> group = workers;
    auto callerSlot = group->enterCaller();
    if (!callerSlot) return Fail(notConnected());

    auto [ctx, finish] = beginLatencyTestCtx();
    ScopeExit finishOnExit{finish};
    if (auto st = ensureRemainingRoutesForLatency(ctx, hooks); !st) return Fail(st.error());

    std::string secret;
    int settingMs;
    {
        std::lock_guard lock(mu);
        if (ctx.done() || !running) return Fail(notConnected());
        secret = Trimmed(clashSecret);
        settingMs = latencyMs;
    }
    auto tags = ProxyTags();
    if (!tags) return Fail(tags.error());
    if (hooks && hooks->OnTestingStart) hooks->OnTestingStart();
    DelayMap results;
    if (tags->empty()) return results;

    int timeout = timeoutMs >= 1 ? timeoutMs : settingMs >= 1 ? settingMs : kDefaultLatencyTimeoutMs;
    auto [measureCtx, stopMeasure] = ctx.withTimeout(std::chrono::milliseconds(timeout) + kMeasureSlack);
    ScopeExit stopOnExit{stopMeasure};
    SteadyTime measureDeadline = *measureCtx.deadline();

    session::ClashAPI api{.Secret = secret};
    // What the histories held before: an entry still equal to it is an
    // earlier test's result, not this one's.
    auto baselineRead = api.ProxyHistories(measureCtx);
    std::map<std::string, session::ProxyHistory> baseline;
    if (baselineRead) baseline = std::move(*baselineRead);

    auto slot = std::make_shared<GroupSlot>();
    uint64_t wakeID = measureCtx.onCancel([slot] { slot->wake(); });
    ScopeExit removeWake{[&] { measureCtx.removeCallback(wakeID); }};
    bool started = group->start([api, measureCtx, timeout, slot] {
        slot->put(api.GroupDelay(measureCtx, session::kSelectorTag, "", timeout));
    });
    if (!started) slot->put(Fail("group delay: no worker"));

    std::set<std::string> reported;
    auto report = [&](const std::string& tag, int ms) {
        if (!reported.insert(tag).second) return;
        results[tag] = ms;
        if (onResult) onResult(tag, ms);
    };
    // Every node not reported yet gets the group's value, 0 when it has
    // none; a reported node takes the group's value without a second call.
    auto finishWith = [&](const DelayMap* delays) {
        for (const std::string& tag : *tags) {
            int v = 0;
            bool held = false;
            if (delays) {
                if (auto it = delays->find(tag); it != delays->end()) {
                    held = true;
                    v = std::max(it->second, 0);
                }
            }
            if (!reported.contains(tag)) {
                report(tag, v);
            } else if (held) {
                results[tag] = v;
            }
        }
        return results;
    };

    auto nextTick = std::chrono::steady_clock::now() + kHistoryPollInterval;
    for (;;) {
        if (auto answer = slot->waitUntil(std::min(nextTick, measureDeadline))) {
            // A failed request (say, a core without the group operation)
            // leaves the polled results and zeros.
            DelayMap none;
            return finishWith(*answer ? &**answer : &none);
        }
        if (measureCtx.done()) return finishWith(nullptr);
        auto now = std::chrono::steady_clock::now();
        if (now < nextTick) continue;
        // Like a ticker, a poll that ran long drops the ticks it missed.
        while (nextTick <= now) nextTick += kHistoryPollInterval;

        auto current = api.ProxyHistories(measureCtx);
        if (!current) continue;
        for (const std::string& tag : *tags) {
            if (reported.contains(tag)) continue;
            auto entry = current->find(tag);
            if (entry == current->end() || entry->second.Delay <= 0) continue;
            if (auto old = baseline.find(tag); old != baseline.end() && sameEntry(old->second, entry->second)) continue;
            report(tag, entry->second.Delay);
        }
        bool allAnswered = std::ranges::all_of(*tags, [&](const std::string& tag) {
            auto it = results.find(tag);
            return it != results.end() && it->second >= 1;
        });
        if (allAnswered) {
            stopMeasure();
            (void)slot->waitUntil(std::chrono::steady_clock::now() + kGroupReturnWait, true);
            return results;
        }
    }
}

}  // namespace ovrin::core
