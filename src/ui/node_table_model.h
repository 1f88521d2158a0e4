// The node table's model: one row per node tag, five columns (check mark,
// flag, name, latency, spacer). Used on the window thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/latency_store.h"
#include "ui/palette.h"
#include "ui/table_model.h"

namespace ovrin::ui {

// (English, Chinese) -> the text for the UI language.
using Translator = std::function<std::string(std::string_view en, std::string_view zh)>;

enum NodeColumn { colCheck = 0, colFlag = 1, colName = 2, colLatency = 3, colSpacer = 4 };
inline constexpr int nodeColumnCount = 5;

struct LatencyCell {
    std::string text;
    Color color;
};

class NodeTableModel : public TableModel {
public:
    NodeTableModel(std::shared_ptr<LatencyStore> store, Translator tr);

    int RowCount() const override;
    std::string Value(int row, int column) const override;

    void SetNodes(const std::vector<std::string>& tags);
    const std::vector<std::string>& Nodes() const { return nodes_; }
    void SetSelectedIndex(int i);
    int SelectedIndex() const { return selectedIndex_; }
    void SetSubscriptionDisplayID(std::string_view text);
    const std::string& SubscriptionDisplayID() const { return subDisplayID_; }
    void SetDNSHints(std::map<std::string, std::string> hints, bool show);
    // Hides and forgets the hints without a change event.
    void ClearDNSHintsQuiet();
    void PublishLatencyRow(std::string_view tag);
    std::string NameCellDNSHint(int row) const;

    // The latency column's text and its colour.
    LatencyCell LatencyCellAt(int row) const;

    // Set and cleared by the shell while a latency test runs.
    bool testingLatency = false;

private:
    bool validRow(int row) const { return row >= 0 && row < RowCount(); }
    void publishAllRowsChanged() const;

    std::vector<std::string> nodes_;
    std::shared_ptr<LatencyStore> store_;
    Translator tr_;
    std::string subDisplayID_;
    int selectedIndex_ = -1;
    std::map<std::string, std::string> dnsHints_;
    bool showDNSHints_ = false;
};

}  // namespace ovrin::ui
