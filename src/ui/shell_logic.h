// What the main window shows, decided from the Backend without touching a
// window: the node list refill, the subscription labels, the address hints.
// The Win32 shell applies these results to its widgets.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/backend.h"
#include "ui/node_table_model.h"
#include "ui/palette.h"

namespace ovrin::ui {

struct NodeListRefill {
    std::vector<std::string> tags;  // the list to show
    bool resetLatency = false;      // drop every stored latency result
    std::string selected;           // the core's node
    int selectedRow = -1;           // its row, -1 when absent
};
// A failed or empty tag list never empties a filled one.
NodeListRefill refillNodeList(Backend& bk, const std::vector<std::string>& shown);

struct SubscriptionLabels {
    std::string sub;
    Color subColor;
    std::string expire;
    Color expireColor;
    bool importHint = false;  // show the "+" hint in the notice line
};
// The expiry colour follows the days left at `now`.
SubscriptionLabels subscriptionLabels(Backend& bk, const Translator& tr, std::chrono::system_clock::time_point now);
Color expireColor(std::optional<int> daysLeft);
// The short label of the saved link, prefixes of which node labels drop.
std::string subscriptionDisplayID(Backend& bk);

std::string importHintText(const Translator& tr);
std::string importHintTooltip(const Translator& tr);

// Every shown tag's non-empty hint; nullopt when nothing changed.
std::optional<std::map<std::string, std::string>> nodeDNSHintsUpdate(
    Backend& bk, const std::vector<std::string>& tags, const std::map<std::string, std::string>& last);

}  // namespace ovrin::ui
