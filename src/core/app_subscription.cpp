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
#include "dns/node_host_rewrite.h"
#include "dns/rescue_hosts.h"
#include "locale/locale.h"
#include "subscription/device_id.h"
#include "subscription/fetch.h"

namespace ovrin::core {

std::string_view OutcomeText(DNSRescueOutcome outcome) {
    switch (outcome) {
        case DNSRescueOutcome::Reloaded: return "reloaded";
        case DNSRescueOutcome::Skipped: return "skipped";
        case DNSRescueOutcome::Failed: return "failed";
        case DNSRescueOutcome::NotConnected: return "not_connected";
    }
    return "not_connected";
}

std::shared_ptr<dns::HostResolver> App::NodeResolver() const {
    std::lock_guard lock(mu);
    return nodeResolver ? nodeResolver : dns::PackageHostResolver();
}

void App::SetNodeResolverForTest(std::shared_ptr<dns::HostResolver> resolver) {
    std::lock_guard lock(mu);
    nodeResolver = std::move(resolver);
}

Status App::setSubscription(std::string_view profile) {
    std::string trimmed = Trimmed(profile);
    auto tags = config::ListProxyTags(trimmed);
    if (!tags) return Fail(Errorf("invalid subscription: %w", tags.error()));
    if (tags->empty()) return Fail("subscription has no usable proxy nodes");

    std::lock_guard lock(mu);
    subscription = trimmed;
    hintServers = std::make_shared<dns::HintServers>(dns::hintServersByTag(subscription));
    runtimeSubscription.clear();
    // The background pass over the remaining nodes belongs to the old
    // profile; the session code cancels it here once it exists.
    proxyTags = *tags;
    if (node.empty() || !ContainsString(proxyTags, node)) node = proxyTags.front();
    if (auto w = atomicWriteFile(paths_->SubscriptionStorePath(), subscription, 0644); !w) return w;
    return saveSettingsUnlocked();
}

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

SubscriptionUpdate App::applyFetchedSubscription(std::string_view rawLink, bool rememberLink, bool rebuildWhenRunning) {
    std::string link = Trimmed(rawLink);
    auto deviceID = subscription::LoadOrCreateDeviceID(paths_->DeviceIDPath());
    if (!deviceID) return {DNSRescueOutcome::NotConnected, Fail(Errorf("device id: %w", deviceID.error()))};

    auto fetched = subscription::fetchSubscription(link, *deviceID, NodeResolver());
    if (!fetched) return {DNSRescueOutcome::NotConnected, Fail(fetched.error())};

    std::string prevNode, prevRuntime;
    bool wasRunning;
    {
        std::lock_guard lock(mu);
        prevNode = node;
        prevRuntime = runtimeSubscription;
        wasRunning = running;
    }
    if (auto st = setSubscription(fetched->profile); !st) return {DNSRescueOutcome::NotConnected, st};

    {
        std::lock_guard lock(mu);
        if (rememberLink) lastURL = link;
        if (!fetched->accountExpire.empty()) accountExpire = fetched->accountExpire;
        if (wasRunning && !rebuildWhenRunning) {
            // The running core keeps its node and profile until the next rebuild.
            node = prevNode;
            if (runtimeSubscription.empty()) runtimeSubscription = prevRuntime;
        }
        if (auto st = saveSettingsUnlocked(); !st) return {DNSRescueOutcome::NotConnected, st};
    }

    forceWarmRescueHosts(fetched->profile, link);

    if (!wasRunning) return {DNSRescueOutcome::NotConnected, {}};
    // Bringing a running core up to date (reconfigure after an import, the
    // live DNS apply after a refresh) comes with the session control; until
    // then the new profile is stored and takes effect at the next connect.
    return {DNSRescueOutcome::Failed,
            Fail("subscription stored; updating the running session is not available in this build")};
}

Status App::ImportSubscriptionURL(std::string_view link) {
    return applyFetchedSubscription(link, true, true).status;
}

SubscriptionUpdate App::RefreshSubscription() {
    std::string link;
    {
        std::lock_guard lock(mu);
        link = Trimmed(lastURL);
    }
    if (link.empty()) {
        return {DNSRescueOutcome::NotConnected,
                Fail(locale::tr("No saved subscription URL to refresh. Import a subscription URL with + first.",
                                "当前没有可刷新的订阅链接，请先用 + 导入订阅 URL"))};
    }
    return applyFetchedSubscription(link, false, false);
}

std::map<std::string, std::string> App::MaskedCachedIPv4ByTag() const {
    std::shared_ptr<const dns::HintServers> servers;
    std::shared_ptr<dns::HostResolver> resolver;
    {
        std::lock_guard lock(mu);
        servers = hintServers;
        resolver = nodeResolver;
    }
    return dns::MaskedCachedIPv4ByTag(*servers, resolver);
}

std::string App::MaskedCachedIPv4ForTag(std::string_view tag) const {
    std::shared_ptr<const dns::HintServers> servers;
    std::shared_ptr<dns::HostResolver> resolver;
    {
        std::lock_guard lock(mu);
        servers = hintServers;
        resolver = nodeResolver;
    }
    return dns::MaskedCachedIPv4ForTag(*servers, tag, resolver);
}

}  // namespace ovrin::core
