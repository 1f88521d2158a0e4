/*
 * Builds the dialog texts that depend on data, through the caller's Translator, which picks the
 * English or Chinese variant. The routing error text maps three known config errors to fixed
 * sentences and otherwise falls back to the error's own message.
 */
#include "ui/settings_texts.h"

#include <cctype>

#include "base/format.h"
#include "config/custom_domains.h"

namespace ovrin::ui {

bool isGlobalMode(std::string_view mode) {
    constexpr std::string_view global = "global";
    // The comparison ignores ASCII case: "Global" and "GLOBAL" match, but "global " does not,
    // because the lengths differ.
    if (mode.size() != global.size()) return false;
    for (size_t i = 0; i < mode.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(mode[i])) != global[i]) return false;
    }
    return true;
}

std::string customRoutingSummaryText(const Translator& tr, int count) {
    // The translated pattern is itself the format string, so both language variants must carry
    // exactly one %d.
    return Format(tr("Custom routing (%d)", "自定义分流（%d 条）"), count);
}

std::vector<customRuleListItem> customRuleListItems(const Translator& tr, const std::vector<std::string>& direct,
                                                    const std::vector<std::string>& proxy) {
    std::vector<customRuleListItem> items;
    for (const auto& d : direct) items.push_back({d, tr("Direct", "直连")});
    for (const auto& d : proxy) items.push_back({d, tr("Proxy", "代理")});
    return items;
}

std::string customRoutingErrText(const Translator& tr, const Error& err) {
    if (err.is(config::ErrCustomRoutingLimit())) {
        return tr("You can add at most 5 custom domain rules.", "自定义域名规则最多 5 条。");
    }
    if (err.is(config::ErrCustomRoutingDuplicate())) {
        return tr("This domain is already in the list.", "该域名已在列表中。");
    }
    if (err.is(config::ErrCustomRoutingInvalid())) {
        return tr("Invalid input. Enter a domain name (IPs are not supported).", "输入无效，请填写域名（不支持 IP）。");
    }
    // Any other error shows its raw message, untranslated.
    return err.message();
}

std::string aboutText(const Translator& tr, std::string_view version) {
    // The version is inserted as given, after the translated word for "Version".
    return Format("OvrinWin7\n%s %s\n\n%s", tr("Version", "版本"), version,
                  tr("Independent client. Not affiliated with sing-box.", "独立客户端，与 sing-box 无隶属关系。"));
}

}  // namespace ovrin::ui
