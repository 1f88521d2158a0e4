// The user's custom routing domains as App state: read, add, remove, save.
#include "config/custom_domains.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/app_state_lock.h"
#include "core/start_errors.h"

namespace ovrin::core {

Status App::AddCustomRoutingDomain(std::string_view input, bool viaProxy) {
    bool rebuild;
    {
        StateLock lock(*this);
        auto next = config::withCustomDomainAdded({customDirectDomains, customProxyDomains}, input, viaProxy);
        if (!next) return Fail(next.error());
        if (auto st = storeCustomRoutingUnlocked(std::move(*next)); !st) return st;
        rebuild = running && mode == "rule";
    }
    // The App lock is released first: the apply lock comes before it.
    return rebuild ? reconfigureCustomRouting() : Status{};
}

Status App::RemoveCustomRoutingDomain(std::string_view domain) {
    bool rebuild;
    {
        StateLock lock(*this);
        auto next = config::withCustomDomainRemoved({customDirectDomains, customProxyDomains}, domain);
        if (!next) return Fail(next.error());
        if (auto st = storeCustomRoutingUnlocked(std::move(*next)); !st) return st;
        rebuild = running && mode == "rule";
    }
    // The App lock is released first: the apply lock comes before it.
    return rebuild ? reconfigureCustomRouting() : Status{};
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

Status App::reconfigureCustomRouting() {
    Status st;
    {
        std::lock_guard applyLock(nodeDNSApplyMu);
        st = reconfigureRunning(false);
    }
    if (!st) {
        AppLogf("custom routing reconfigure: %v", st.error());
        return Fail(formatStartError(st.error()));
    }
    return {};
}

}  // namespace ovrin::core
