// The user's custom routing domains as App state: read, add, remove, save.
#include "config/custom_domains.h"
#include "core/app.h"

namespace ovrin::core {

std::pair<std::vector<std::string>, std::vector<std::string>> App::CustomRoutingDomains() const {
    std::lock_guard lock(mu);
    return {customDirectDomains, customProxyDomains};
}

Status App::AddCustomRoutingDomain(std::string_view input, bool viaProxy) {
    std::lock_guard lock(mu);
    auto next = config::withCustomDomainAdded({customDirectDomains, customProxyDomains}, input, viaProxy);
    if (!next) return Fail(next.error());
    return storeCustomRoutingUnlocked(std::move(*next));
}

Status App::RemoveCustomRoutingDomain(std::string_view domain) {
    std::lock_guard lock(mu);
    auto next = config::withCustomDomainRemoved({customDirectDomains, customProxyDomains}, domain);
    if (!next) return Fail(next.error());
    return storeCustomRoutingUnlocked(std::move(*next));
}

Status App::storeCustomRoutingUnlocked(config::CustomRoutingLists lists) {
    auto oldDirect = std::move(customDirectDomains);
    auto oldProxy = std::move(customProxyDomains);
    customDirectDomains = std::move(lists.direct);
    customProxyDomains = std::move(lists.proxy);
    if (auto st = saveSettingsUnlocked(); !st) {
        customDirectDomains = std::move(oldDirect);
        customProxyDomains = std::move(oldProxy);
        return st;
    }
    return {};
}

}  // namespace ovrin::core
