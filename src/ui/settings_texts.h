// The texts of the settings, custom routing and about dialogs that depend
// on data: the routing count, the rows of the manage dialog, the errors of
// adding and removing a domain, and the about box.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "ui/node_table_model.h"

namespace ovrin::ui {

// Global mode sends everything through the node: custom routing has no say.
bool isGlobalMode(std::string_view mode);

std::string customRoutingSummaryText(const Translator& tr, int count);

struct customRuleListItem {
    std::string domain;
    std::string kind;
    bool operator==(const customRuleListItem&) const = default;
};
// Every direct domain, then every proxy domain, each in list order.
std::vector<customRuleListItem> customRuleListItems(const Translator& tr, const std::vector<std::string>& direct,
                                                    const std::vector<std::string>& proxy);

std::string customRoutingErrText(const Translator& tr, const Error& err);

// "OvrinWin7", the version line and the independence note.
std::string aboutText(const Translator& tr, std::string_view version);

}  // namespace ovrin::ui
