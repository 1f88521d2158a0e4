// The getters of App: they read the published view, never the App lock.
#include "base/strings.h"
#include "core/app.h"

namespace ovrin::core {

// Runs with the App lock held and builds a fresh snapshot; only the pointer swap takes viewMu, so
// a reader holding an older snapshot keeps it whole. A whitespace-only subscription counts as
// none.
void App::publishViewUnlocked() {
    auto v = std::make_shared<View>();
    v->running = running;
    v->mode = mode;
    v->node = node;
    v->lastURL = lastURL;
    v->accountExpire = accountExpire;
    v->ipv6LeakProtection = ipv6LeakProtection;
    v->autoConnectOnLaunch = autoConnectOnLaunch;
    v->wantConnected = wantConnected;
    v->hasSubscription = !TrimSpace(subscription).empty();
    v->proxyTags = proxyTags;
    v->customDirectDomains = customDirectDomains;
    v->customProxyDomains = customProxyDomains;
    v->hintServers = hintServers;
    v->resolver = nodeResolver ? nodeResolver : dns::PackageHostResolver();
    std::lock_guard lock(viewMu);
    view_ = std::move(v);
}

// Hands out a shared pointer, so a caller reads all its fields from one snapshot without taking
// the App lock.
std::shared_ptr<const App::View> App::currentView() const {
    std::lock_guard lock(viewMu);
    return view_;
}

bool App::Running() const { return currentView()->running; }
std::string App::Mode() const { return currentView()->mode; }
std::string App::Node() const { return currentView()->node; }
bool App::IPv6LeakProtection() const { return currentView()->ipv6LeakProtection; }
bool App::AutoConnectOnLaunch() const { return currentView()->autoConnectOnLaunch; }
bool App::WantConnected() const { return currentView()->wantConnected; }
std::string App::LastSubscriptionURL() const { return currentView()->lastURL; }
std::string App::AccountExpire() const { return currentView()->accountExpire; }
bool App::HasSubscription() const { return currentView()->hasSubscription; }

Result<std::vector<std::string>> App::ProxyTags() const {
    auto v = currentView();
    // Without a subscription this fails instead of returning a list.
    if (!v->hasSubscription) return Fail("no subscription");
    return v->proxyTags;
}

std::pair<std::vector<std::string>, std::vector<std::string>> App::CustomRoutingDomains() const {
    auto v = currentView();
    return {v->customDirectDomains, v->customProxyDomains};
}

std::shared_ptr<dns::HostResolver> App::NodeResolver() const { return currentView()->resolver; }

std::map<std::string, std::string> App::MaskedCachedIPv4ByTag() const {
    // Hint servers and resolver come from the same snapshot, so they match each other.
    auto v = currentView();
    return dns::MaskedCachedIPv4ByTag(*v->hintServers, v->resolver);
}

std::string App::MaskedCachedIPv4ForTag(std::string_view tag) const {
    auto v = currentView();
    return dns::MaskedCachedIPv4ForTag(*v->hintServers, tag, v->resolver);
}

}  // namespace ovrin::core
