// Subscription import and refresh: device id, fetch, validation, storing the
// profile, the link and the account expiry, and the forced re-resolution of
// the new profile's hosts.
#include <algorithm>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/profile.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/app_state_lock.h"
#include "dns/node_host_rewrite.h"
#include "dns/rescue_hosts.h"
#include "locale/locale.h"
#include "subscription/device_id.h"
#include "subscription/fetch.h"

namespace ovrin::core {

// Maps each outcome to the token used in log lines; the return after the switch covers a value
// outside the four enumerators, which is logged as "not_connected".
std::string_view OutcomeText(DNSRescueOutcome outcome) {
    switch (outcome) {
        case DNSRescueOutcome::Reloaded: return "reloaded";
        case DNSRescueOutcome::Skipped: return "skipped";
        case DNSRescueOutcome::Failed: return "failed";
        case DNSRescueOutcome::NotConnected: return "not_connected";
    }
    return "not_connected";
}

// Taken under StateLock so that its release publishes a view with the new resolver for
// NodeResolver(); a null resolver makes the view fall back to dns::PackageHostResolver().
void App::SetNodeResolverForTest(std::shared_ptr<dns::HostResolver> resolver) {
    StateLock lock(*this);
    nodeResolver = std::move(resolver);
}

// The profile is validated before the lock is taken, so text that fails ListProxyTags or yields no
// tags leaves every field untouched.
Status App::setSubscription(std::string_view profile) {
    std::string trimmed = Trimmed(profile);
    auto tags = config::ListProxyTags(trimmed);
    if (!tags) return Fail(Errorf("invalid subscription: %w", tags.error()));
    if (tags->empty()) return Fail("subscription has no usable proxy nodes");

    StateLock lock(*this);
    subscription = trimmed;
    hintServers = std::make_shared<dns::HintServers>(dns::hintServersByTag(subscription));
    runtimeSubscription.clear();
    cancelRemainingResolutionUnlocked();
    proxyTags = *tags;
    // The chosen node survives only if the new profile still has it: node "b" with tags {a, c}
    // becomes "a".
    if (node.empty() || !ContainsString(proxyTags, node)) node = proxyTags.front();
    // The profile store is written before settings are saved, and the first failure is returned as
    // is.
    if (auto w = atomicWriteFile(paths_->SubscriptionStorePath(), subscription, 0644); !w) return w;
    return saveSettingsUnlocked();
}

// Copies the resolver and context under the plain mutex, since nothing changes and no view needs
// publishing, then warms the hosts with no lock held.
void App::forceWarmRescueHosts(std::string_view profile, std::string_view subscriptionURL) {
    std::shared_ptr<dns::HostResolver> resolver;
    Context ctx = Context::Background();
    {
        std::lock_guard lock(mu);
        resolver = nodeResolver;
        ctx = dnsCalibrationCtx;
    }
    dns::forceWarmRescueHosts(ctx, resolver, profile, subscriptionURL);
}

// Each failure before the settings are saved reports NotConnected with its status; a fetch uses
// the resolver from the current view.
SubscriptionUpdate App::applyFetchedSubscription(std::string_view rawLink, bool rememberLink, bool rebuildWhenRunning) {
    std::string link = Trimmed(rawLink);
    auto deviceID = subscription::LoadOrCreateDeviceID(paths_->DeviceIDPath());
    if (!deviceID) return {DNSRescueOutcome::NotConnected, Fail(Errorf("device id: %w", deviceID.error()))};

    auto fetched = subscription::fetchSubscription(link, *deviceID, NodeResolver());
    if (!fetched) return {DNSRescueOutcome::NotConnected, Fail(fetched.error())};

    // Snapshot taken before setSubscription, because that call may replace node and always clears
    // runtimeSubscription.
    std::string prevNode, prevRuntime;
    bool wasRunning;
    {
        std::lock_guard lock(mu);
        prevNode = node;
        prevRuntime = runtimeSubscription;
        wasRunning = running;
    }
    if (auto st = setSubscription(fetched->profile); !st) return {DNSRescueOutcome::NotConnected, st};

    uint64_t generation;
    {
        StateLock lock(*this);
        // Read under the same lock as the settings save, then handed to refreshNodeDNSFromCache.
        generation = nodeDNSRefreshGeneration;
        if (rememberLink) lastURL = link;
        if (!fetched->accountExpire.empty()) accountExpire = fetched->accountExpire;
        if (wasRunning && !rebuildWhenRunning) {
            // The running core keeps its node and profile until the next rebuild.
            node = prevNode;
            // Restores the old runtime profile only if nothing has set one since setSubscription
            // cleared it.
            if (runtimeSubscription.empty()) runtimeSubscription = prevRuntime;
        }
        if (auto st = saveSettingsUnlocked(); !st) return {DNSRescueOutcome::NotConnected, st};
    }

    forceWarmRescueHosts(fetched->profile, link);

    // A core that was stopped when the fetch began gets no reload, and the import still succeeds.
    if (!wasRunning) return {DNSRescueOutcome::NotConnected, {}};
    if (rebuildWhenRunning) {
        // Every restart of the core runs under the apply lock, so an import
        // never overlaps a live DNS apply or a node switch.
        Status st;
        {
            std::lock_guard applyLock(nodeDNSApplyMu);
            st = reconfigureRunning(false);
        }
        if (!st) return {DNSRescueOutcome::Failed, st};
        {
            std::lock_guard lock(mu);
            // Checked again because the core may have stopped while it was being reconfigured.
            if (running) startRemainingResolutionUnlocked();
        }
        return {DNSRescueOutcome::Reloaded, {}};
    }
    DNSRescueOutcome outcome = refreshNodeDNSFromCache(generation);
    // The core was running when this began, so a refresh that finds it not connected is reported
    // as Failed.
    if (outcome == DNSRescueOutcome::NotConnected) outcome = DNSRescueOutcome::Failed;
    // Node() reads the published view, which shows the node restored above.
    AppLogf("subscription refresh applied live DNS rescue node=%s outcome=%s", Node(), OutcomeText(outcome));
    return {outcome, {}};
}

// Remembers the link and rebuilds a running core; the DNS outcome is dropped.
Status App::ImportSubscriptionURL(std::string_view link) {
    return applyFetchedSubscription(link, true, true).status;
}

// Uses the saved URL, leaves it as it is, and keeps a running core on its node until the next
// rebuild.
SubscriptionUpdate App::RefreshSubscription() {
    std::string link;
    {
        std::lock_guard lock(mu);
        link = Trimmed(lastURL);
    }
    // An empty or whitespace-only saved URL fails before any device-id or network work.
    if (link.empty()) {
        return {DNSRescueOutcome::NotConnected,
                Fail(locale::tr("No saved subscription URL to refresh. Import a subscription URL with + first.",
                                "当前没有可刷新的订阅链接，请先用 + 导入订阅 URL"))};
    }
    return applyFetchedSubscription(link, false, false);
}

}  // namespace ovrin::core
