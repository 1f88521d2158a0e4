/*
 * Keeps the latest result per node tag under a shared mutex. Get copies it under a shared lock;
 * SetNode overwrites and ResetNodes empties the map under an exclusive lock.
 */
#include "ui/latency_store.h"

#include <mutex>

namespace ovrin::ui {

std::optional<LatencyResult> LatencyStore::Get(const std::string& tag) const {
    std::shared_lock lock(mu_);
    auto it = byNode_.find(tag);
    if (it == byNode_.end()) return std::nullopt;
    return it->second;
}

void LatencyStore::SetNode(const std::string& tag, const LatencyResult& result) {
    std::unique_lock lock(mu_);
    byNode_[tag] = result;
}

void LatencyStore::ResetNodes(const std::vector<std::string>& /*tags*/) {
    std::unique_lock lock(mu_);
    byNode_.clear();
}

}  // namespace ovrin::ui
