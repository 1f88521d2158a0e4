// Latency results per node tag, written by the latency test's threads and
// read by the window thread while painting.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace ovrin::ui {

struct LatencyResult {
    int DelayMs = 0;       // 0 or less: the test failed
    bool Timeout = false;  // set whenever DelayMs <= 0
    std::chrono::system_clock::time_point UpdatedAt;
};

class LatencyStore {
public:
    // A copy of the stored result, or nullopt.
    std::optional<LatencyResult> Get(const std::string& tag) const;
    void SetNode(const std::string& tag, const LatencyResult& result);
    // Drops every stored result; the tags are the list the next test covers.
    void ResetNodes(const std::vector<std::string>& tags);

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, LatencyResult> byNode_;
};

}  // namespace ovrin::ui
