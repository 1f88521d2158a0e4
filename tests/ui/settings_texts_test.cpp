// The data-driven texts of the settings and custom routing dialogs.
#include <gtest/gtest.h>

#include "base/format.h"
#include "config/custom_domains.h"
#include "ui/settings_texts.h"

namespace ovrin::ui {
namespace {

// Returns the English half of a text pair, and chinese below the other half, so each test reads
// both languages through the same call.
std::string english(std::string_view en, std::string_view) { return std::string(en); }
std::string chinese(std::string_view, std::string_view zh) { return std::string(zh); }

// customRoutingErrText maps the three config errors to fixed texts, also when Errorf wraps them
// with %w, and passes any other error's message through unchanged in both languages.
TEST(CustomRoutingTexts, ErrorsMapToTheirFixedTextsEvenWhenWrapped) {
    struct Case {
        const char* name;
        Error err;
        const char* en;
        const char* zh;
    } cases[] = {
        {"limit", config::ErrCustomRoutingLimit(), "You can add at most 5 custom domain rules.", "自定义域名规则最多 5 条。"},
        {"duplicate", config::ErrCustomRoutingDuplicate(), "This domain is already in the list.", "该域名已在列表中。"},
        {"invalid", config::ErrCustomRoutingInvalid(), "Invalid input. Enter a domain name (IPs are not supported).",
         "输入无效，请填写域名（不支持 IP）。"},
        {"invalid, wrapped", Errorf("%w: empty input", config::ErrCustomRoutingInvalid()),
         "Invalid input. Enter a domain name (IPs are not supported).", "输入无效，请填写域名（不支持 IP）。"},
        {"other", Error::New("save prefs: disk full"), "save prefs: disk full", "save prefs: disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(customRoutingErrText(english, c.err), c.en);
        EXPECT_EQ(customRoutingErrText(chinese, c.err), c.zh);
    }
}

// Direct domains are listed first and proxy domains after them, each group in the order given and
// not sorted (b before a). The kind label is translated, and empty inputs give an empty list.
TEST(CustomRoutingTexts, DirectDomainsComeBeforeProxyDomainsInListOrder) {
    auto items = customRuleListItems(english, {"b.example", "a.example"}, {"z.example"});
    EXPECT_EQ(items, (std::vector<customRuleListItem>{
                         {"b.example", "Direct"}, {"a.example", "Direct"}, {"z.example", "Proxy"}}));
    EXPECT_TRUE(customRuleListItems(english, {}, {}).empty());
    EXPECT_EQ(customRuleListItems(chinese, {}, {"x.example"})[0].kind, "代理");
    // The summary text includes the count, even when it is zero.
    EXPECT_EQ(customRoutingSummaryText(english, 3), "Custom routing (3)");
    EXPECT_EQ(customRoutingSummaryText(chinese, 0), "自定义分流（0 条）");
}

// isGlobalMode accepts "global" in any letter case but does no trimming, so a leading space counts
// as not global, and so does an empty string.
TEST(CustomRoutingTexts, OnlyGlobalModeIgnoringCaseHidesCustomRouting) {
    EXPECT_TRUE(isGlobalMode("global"));
    EXPECT_TRUE(isGlobalMode("GLOBAL"));
    EXPECT_FALSE(isGlobalMode("rule"));
    EXPECT_FALSE(isGlobalMode(" global"));
    EXPECT_FALSE(isGlobalMode(""));
}

// The version string is inserted exactly as given, whatever its form, in both languages.
TEST(AboutText, NamesTheProgramItsVersionAndItsIndependence) {
    EXPECT_EQ(aboutText(english, "4.7.0"), "OvrinWin7\nVersion 4.7.0\n\nIndependent client. Not affiliated with sing-box.");
    EXPECT_EQ(aboutText(chinese, "?"), "OvrinWin7\n版本 ?\n\n独立客户端，与 sing-box 无隶属关系。");
}

}  // namespace
}  // namespace ovrin::ui
