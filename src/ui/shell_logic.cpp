/*
 * Turns Backend reads into plain values for the main window: the node list to show, the
 * subscription and expiry labels with their colours, the import hint texts and the per-node
 * address hints. Each function reads the Backend afresh and returns a result, keeping no state
 * between calls.
 */
#include "ui/shell_logic.h"

#include "base/strings.h"
#include "subscription/account_expire.h"
#include "subscription/link.h"

namespace ovrin::ui {

NodeListRefill refillNodeList(Backend& bk, const std::vector<std::string>& shown) {
    NodeListRefill out;
    auto listed = bk.ProxyTags();
    if (listed && !listed->empty()) {
        // A changed list drops stored latencies; a failed or empty read keeps `shown` as it is,
        // e.g. shown {"a","b"} stays {"a","b"} with no reset, and only an empty `shown` asks for a
        // reset.
        out.resetLatency = *listed != shown;
        out.tags = *listed;
    } else if (shown.empty()) {
        out.resetLatency = true;
    } else {
        out.tags = shown;
    }
    out.selected = bk.Node();
    // The first tag equal to the core's node gives the row; without a match it stays -1.
    for (size_t i = 0; i < out.tags.size(); ++i) {
        if (out.tags[i] == out.selected) {
            out.selectedRow = static_cast<int>(i);
            break;
        }
    }
    return out;
}

Color expireColor(std::optional<int> daysLeft) {
    if (!daysLeft) return colorSecondaryText;
    // Bands by days left: -1 gives DangerStrong, 2 or 3 ExpireSoon, 10 ExpireNear, 15 or no number
    // the secondary text colour.
    if (*daysLeft < 0) return colorDangerStrong;
    if (*daysLeft <= 3) return colorExpireSoon;
    if (*daysLeft <= 14) return colorExpireNear;
    return colorSecondaryText;
}

std::string subscriptionDisplayID(Backend& bk) {
    std::string link = Trimmed(bk.LastSubscriptionURL());
    return link.empty() ? std::string() : subscription::SubscriptionShortcutLabel(link);
}

SubscriptionLabels subscriptionLabels(Backend& bk, const Translator& tr, std::chrono::system_clock::time_point now) {
    SubscriptionLabels out;
    std::string link = Trimmed(bk.LastSubscriptionURL());
    if (bk.HasSubscription()) {
        // A subscription with no saved link reads "Imported"; a link whose short label is empty is
        // shown whole.
        if (link.empty()) {
            out.sub = tr("Imported", "已导入");
        } else {
            std::string label = subscription::SubscriptionShortcutLabel(link);
            out.sub = label.empty() ? link : label;
        }
        out.subColor = colorBlack;
    } else {
        out.sub = tr("Not Imported", "未导入");
        out.subColor = colorDanger;
        out.importHint = true;
    }
    std::string expire = Trimmed(bk.AccountExpire());
    if (expire.empty()) {
        out.expire = tr("Expires: —", "到期：—");
        out.expireColor = colorSecondaryText;
    } else {
        out.expire = tr("Expires: ", "到期：") + expire;
        out.expireColor = expireColor(subscription::RemainExpireDays(expire, now));
    }
    return out;
}

std::string importHintText(const Translator& tr) { return tr("Tap \"+\" above to import.", "请点击上方「+」导入订阅。"); }

std::string importHintTooltip(const Translator& tr) {
    return tr("No nodes yet.\nTap \"+\" on the right to import a subscription.\nIf import times out,\ntry again over a "
              "mobile hotspot.",
              "暂无节点。\n请点击右侧「+」导入订阅。\n个别网络无法访问订阅服务器时，\n可换手机热点后再导入。");
}

std::optional<std::map<std::string, std::string>> nodeDNSHintsUpdate(
    Backend& bk, const std::vector<std::string>& tags, const std::map<std::string, std::string>& last) {
    std::map<std::string, std::string> hints;
    for (const std::string& tag : tags) {
        if (std::string h = bk.MaskedCachedIPv4ForTag(tag); !h.empty()) hints[tag] = h;
    }
    // Tags with an empty hint are left out, so equal maps yield nullopt instead of a copy.
    if (hints == last) return std::nullopt;
    return hints;
}

}  // namespace ovrin::ui
