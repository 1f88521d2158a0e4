/*
 * Backs the node table. Rows are the tags given to SetNodes, and every cell is computed on demand
 * from the tag, the subscription id, the shared latency store and the DNS hints. The setters
 * therefore only store state and publish change events for the view to re-read. Latency results
 * are written into the store elsewhere, and PublishLatencyRow then announces the one matching row.
 */
#include "ui/node_table_model.h"

#include "base/format.h"
#include "base/strings.h"
#include "ui/node_label.h"

namespace ovrin::ui {

NodeTableModel::NodeTableModel(std::shared_ptr<LatencyStore> store, Translator tr)
    : store_(std::move(store)), tr_(std::move(tr)) {}

int NodeTableModel::RowCount() const { return static_cast<int>(nodes_.size()); }

std::string NodeTableModel::Value(int row, int column) const {
    if (!validRow(row)) return {};
    switch (column) {
        case colName:
            return displayNodeLabelForList(nodes_[row], subDisplayID_);
        case colLatency:
            return LatencyCellAt(row).text;
        default:
            return {};
    }
}

LatencyCell NodeTableModel::LatencyCellAt(int row) const {
    if (!validRow(row)) return {"", colorBlack};
    // Without a store there is no result, so the cell shows like an untested node.
    std::optional<LatencyResult> result = store_ ? store_->Get(nodes_[row]) : std::nullopt;
    if (result) {
        if (result->Timeout) return {tr_ ? tr_("Timeout", "超时") : "Timeout", colorDanger};
        if (result->DelayMs > 0) return {Format("%d ms", result->DelayMs), colorLatencyGood};
        // A stored result with neither: shown like a missing one, but grey.
        return {testingLatency ? "…" : "", colorSecondaryText};
    }
    // While testingLatency is set, an untested row shows an ellipsis; otherwise it is blank.
    return {testingLatency ? "…" : "", colorBlack};
}

void NodeTableModel::SetNodes(const std::vector<std::string>& tags) {
    // An empty tag list is ignored once rows exist, so this call can never empty a filled table.
    if (tags.empty() && !nodes_.empty()) return;
    // An identical list publishes no reset.
    if (tags == nodes_) return;
    nodes_ = tags;
    publishRowsReset();
}

void NodeTableModel::SetSelectedIndex(int i) {
    // Every negative index becomes -1 before the comparison, so -5 following -1 counts as no
    // change.
    if (i < 0) i = -1;
    if (i == selectedIndex_) return;
    selectedIndex_ = i;
    publishAllRowsChanged();
}

void NodeTableModel::SetSubscriptionDisplayID(std::string_view text) {
    std::string trimmed = Trimmed(text);
    if (trimmed == subDisplayID_) return;
    subDisplayID_ = std::move(trimmed);
    publishAllRowsChanged();
}

void NodeTableModel::SetDNSHints(std::map<std::string, std::string> hints, bool show) {
    dnsHints_ = std::move(hints);
    showDNSHints_ = show;
    publishAllRowsChanged();
}

void NodeTableModel::ClearDNSHintsQuiet() {
    dnsHints_.clear();
    showDNSHints_ = false;
}

void NodeTableModel::PublishLatencyRow(std::string_view tag) {
    if (tag.empty()) return;
    for (int row = 0; row < RowCount(); ++row) {
        // Only the first row carrying the tag is published; duplicates further down get no event.
        if (nodes_[row] == tag) {
            publishRowChanged(row);
            return;
        }
    }
}

std::string NodeTableModel::NameCellDNSHint(int row) const {
    if (!showDNSHints_ || dnsHints_.empty() || !validRow(row)) return {};
    auto it = dnsHints_.find(nodes_[row]);
    if (it == dnsHints_.end()) return {};
    return displayDNSHintRight(it->second);
}

void NodeTableModel::publishAllRowsChanged() const {
    // With no rows there is no range to publish; otherwise rows 0 to RowCount() - 1 inclusive are
    // announced.
    if (!nodes_.empty()) publishRowsChanged(0, RowCount() - 1);
}

}  // namespace ovrin::ui
