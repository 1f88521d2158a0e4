// Keeping the running core's node addresses current: the pass that resolves
// the other nodes after a switch or a reload, the live DNS apply (rebuild
// the runtime profile from the cache, restart the core only when the
// selected node's address changed), and the trigger that runs it 300 ms
// after the last request.
#include "base/strings.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/app_state_lock.h"
#include "dns/node_host_rewrite.h"

namespace ovrin::core {

using namespace std::chrono_literals;

namespace {

constexpr auto kDNSApplyDelay = 300ms;

std::shared_ptr<dns::HostResolver> orPackageResolver(const std::shared_ptr<dns::HostResolver>& resolver) {
    return resolver ? resolver : dns::PackageHostResolver();
}

}  // namespace

DNSRescueOutcome App::applyRuntimeDNSFromCache(const Context& ctx, uint64_t generation, std::string_view label) {
    std::string profile, selected;
    std::shared_ptr<dns::HostResolver> resolver;
    {
        std::lock_guard lock(mu);
        if (!running) return DNSRescueOutcome::NotConnected;
        if (nodeDNSRefreshGeneration != generation) return DNSRescueOutcome::Skipped;
        profile = subscription;
        selected = node;
        resolver = orPackageResolver(nodeResolver);
    }
    auto candidate = dns::prepareSubscriptionForBuild(ctx, profile, selected, resolver, true, false, false);
    if (!candidate) {
        if (ctx.done()) {
            AppLogf("%s node DNS refresh cancelled", label);
            return DNSRescueOutcome::Skipped;
        }
        AppLogf("%s node DNS refresh failed: %v", label, candidate.error());
        return DNSRescueOutcome::Failed;
    }
    bool covered;
    std::string previous;
    {
        StateLock lock(*this);
        if (!running) return DNSRescueOutcome::NotConnected;
        if (nodeDNSRefreshGeneration != generation || subscription != profile) return DNSRescueOutcome::Skipped;
        if (dns::sameProxyServers(runtimeSubscription, *candidate)) return DNSRescueOutcome::Skipped;
        covered = dns::selectedProxyServerCovered(runtimeSubscription, *candidate, node);
        previous = std::move(runtimeSubscription);
        runtimeSubscription = *candidate;
    }
    if (covered) {
        AppLogf("%s node DNS cached; selected cover unchanged; skip live core restart", label);
        return DNSRescueOutcome::Skipped;
    }
    if (!stillWantsSession()) return DNSRescueOutcome::Skipped;
    if (auto st = reconfigureRunning(false); !st) {
        AppLogf("%s node DNS reconfigure failed: %v", label, st.error());
        // The old core still runs its old addresses unless the failure
        // stopped the session. Put its profile back so that the next apply
        // finds the difference again instead of calling it "skipped"; a
        // profile someone else has stored since stays.
        std::lock_guard lock(mu);
        if (running && nodeDNSRefreshGeneration == generation && subscription == profile &&
            dns::sameProxyServers(runtimeSubscription, *candidate)) {
            runtimeSubscription = std::move(previous);
        }
        return DNSRescueOutcome::Failed;
    }
    AppLogf("%s node DNS refreshed; core reloaded", label);
    return DNSRescueOutcome::Reloaded;
}

DNSRescueOutcome App::refreshNodeDNSFromCache(uint64_t generation) {
    Context ctx = Context::Background();
    {
        std::lock_guard lock(mu);
        ctx = dnsCalibrationCtx;
    }
    std::lock_guard applyLock(nodeDNSApplyMu);
    return applyRuntimeDNSFromCache(ctx, generation, "refresh-rescue");
}

void App::startRemainingResolutionUnlocked() {
    cancelRemainingResolutionUnlocked();
    uint64_t generation = remainingGeneration;
    // Under the App's life, so that Shutdown cuts the lookups short too.
    auto [ctx, cancel] = lifeCtx.withCancel();
    remainingCancel = cancel;
    workers->start([this, ctx, generation, profile = subscription, selected = node,
                    resolver = orPackageResolver(nodeResolver)] {
        runRemainingResolution(ctx, generation, profile, selected, resolver);
    });
}

void App::runRemainingResolution(const Context& ctx, uint64_t generation, const std::string& profile,
                                 const std::string& selected, const std::shared_ptr<dns::HostResolver>& resolver) {
    auto candidate = dns::prepareSubscriptionForBuild(ctx, profile, selected, resolver, true, false, false);
    if (!candidate || ctx.done()) return;
    bool changed = false, covered = false;
    {
        std::lock_guard lock(mu);
        if (remainingGeneration != generation || !running || subscription != profile) return;
        changed = !dns::sameProxyServers(runtimeSubscription, *candidate);
        if (changed) {
            covered = dns::selectedProxyServerCovered(runtimeSubscription, *candidate, node);
            if (covered) runtimeSubscription = std::move(*candidate);
        }
    }
    if (!changed) return;
    if (covered) {
        AppLogf("background node DNS cached; skip live core restart");
        return;
    }
    // The stored profile stays the one the core runs, so the apply finds the
    // difference and restarts the core.
    scheduleDNSRuntimeApply();
}

void App::startDNSRuntimeApplyWorker() {
    std::lock_guard lock(dnsApplyTriggerMu);
    dnsApplyStarted = true;
}

void App::stopDNSRuntimeApplyWorker() {
    std::lock_guard lock(dnsApplyTriggerMu);
    dnsApplyStarted = false;
    if (dnsApplyTimer) deps_.clock->cancel(dnsApplyTimer);
    dnsApplyTimer = 0;
}

void App::scheduleDNSRuntimeApply() {
    std::lock_guard lock(dnsApplyTriggerMu);
    if (!dnsApplyStarted) return;
    if (dnsApplyTimer) deps_.clock->cancel(dnsApplyTimer);
    // Every timer of the clock shares one thread: the callback only hands
    // the apply to a worker, so an apply that waits for nodeDNSApplyMu
    // never holds up the others (the disk-cache save among them). The group
    // refuses once shut down, so the App is never touched after it.
    dnsApplyTimer = deps_.clock->schedule(kDNSApplyDelay, [this, group = workers] {
        group->start([this] { runScheduledDNSApply(); });
    });
}

void App::SetOnScheduledDNSApplyForTest(std::function<void(DNSRescueOutcome)> observer) {
    std::lock_guard lock(dnsApplyTriggerMu);
    onScheduledDNSApply = std::move(observer);
}

void App::runScheduledDNSApply() {
    DNSRescueOutcome outcome = DNSRescueOutcome::NotConnected;
    if (!Running()) {
        // Nothing runs: nothing is looked up.
    } else if (dnsApplyWaiting.exchange(true)) {
        outcome = DNSRescueOutcome::Skipped;  // the apply already waiting covers this request
    } else {
        std::lock_guard applyLock(nodeDNSApplyMu);
        dnsApplyWaiting = false;
        uint64_t generation;
        Context ctx = Context::Background();
        {
            std::lock_guard lock(mu);
            generation = nodeDNSRefreshGeneration;
            ctx = dnsCalibrationCtx;
        }
        outcome = applyRuntimeDNSFromCache(ctx, generation, "scheduled");
        if (outcome != DNSRescueOutcome::Skipped && outcome != DNSRescueOutcome::NotConnected)
            AppLogf("dns runtime apply outcome=%s", OutcomeText(outcome));
    }
    std::function<void(DNSRescueOutcome)> observer;
    {
        std::lock_guard lock(dnsApplyTriggerMu);
        observer = onScheduledDNSApply;
    }
    if (observer) observer(outcome);
}

}  // namespace ovrin::core
