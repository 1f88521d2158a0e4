/*
 * Checks the pure helpers behind the shell window against a FakeBackend whose fields each test
 * sets directly: refilling the node list, the subscription and expiry labels, the expiry colour
 * bands and the per-node DNS hints. Each helper reads the backend and, where given, the previous
 * state, and returns plain values for the view. The tests can therefore call a helper, change the
 * backend, and call it again to see how the result follows. Texts pass through a two-language
 * translator callback, and english and chinese each pick one side.
 */
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "ui/shell_logic.h"

namespace ovrin::ui {
namespace {

std::string english(std::string_view en, std::string_view) { return std::string(en); }
std::string chinese(std::string_view, std::string_view zh) { return std::string(zh); }

TEST(ShellLogic, RefillKeepsAFilledListWhenTheProfileFailsOrIsEmpty) {
    FakeBackend bk;
    bk.tags = std::vector<std::string>{"a", "b", "c"};
    bk.node = "b";
    // With no previous list the profile's tags are taken and latency results are reset; the
    // current node "b" is index 1 in {a, b, c}, which gives selectedRow 1.
    NodeListRefill first = refillNodeList(bk, {});
    EXPECT_EQ(first.tags, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(first.resetLatency);
    EXPECT_EQ(first.selectedRow, 1);

    NodeListRefill same = refillNodeList(bk, first.tags);
    EXPECT_FALSE(same.resetLatency) << "results survive a refill with the same list";

    bk.tags = std::vector<std::string>{};
    // An empty tag list from the profile does not wipe the list already shown: the previous tags
    // come back and the latency results are kept.
    NodeListRefill empty = refillNodeList(bk, first.tags);
    EXPECT_EQ(empty.tags, first.tags);
    EXPECT_FALSE(empty.resetLatency);

    bk.tags = std::unexpected(Error::New("profile broken"));
    bk.node = "gone";
    // A failing profile also keeps the previous tags. The selected name still follows the
    // backend's node, but "gone" is not in {a, b, c}, so the row is -1.
    NodeListRefill failed = refillNodeList(bk, first.tags);
    EXPECT_EQ(failed.tags, first.tags);
    EXPECT_EQ(failed.selectedRow, -1);
    EXPECT_EQ(failed.selected, "gone");

    // Only when there is no previous list does a failure leave the list empty.
    NodeListRefill nothing = refillNodeList(bk, {});
    EXPECT_TRUE(nothing.tags.empty());
}

// Noon in China (UTC+8) on 2027-01-29.
const auto kNow = std::chrono::sys_days{std::chrono::year{2027} / 1 / 29} + std::chrono::hours{4};

TEST(ShellLogic, SubscriptionLabels) {
    FakeBackend bk;
    // With no subscription the label warns in the danger colour, offers the import hint and shows
    // a dash for the expiry.
    SubscriptionLabels none = subscriptionLabels(bk, english, kNow);
    EXPECT_EQ(none.sub, "Not Imported");
    EXPECT_EQ(none.subColor, colorDanger);
    EXPECT_TRUE(none.importHint);
    EXPECT_EQ(none.expire, "Expires: —");
    EXPECT_EQ(none.expireColor, colorSecondaryText);
    EXPECT_EQ(subscriptionLabels(bk, chinese, kNow).sub, "未导入");
    EXPECT_EQ(subscriptionLabels(bk, chinese, kNow).expire, "到期：—");

    bk.hasSubscription = true;
    // Imported but with no last URL, the label falls back to the plain "imported" text in black
    // and drops the hint.
    SubscriptionLabels noLink = subscriptionLabels(bk, chinese, kNow);
    EXPECT_EQ(noLink.sub, "已导入");
    EXPECT_EQ(noLink.subColor, colorBlack);
    EXPECT_FALSE(noLink.importHint);

    // Surrounding spaces are trimmed from both values. The label shows the URL's last path
    // segment, and 2027-01-31 is two days after kNow's date, which falls in the "soon" band.
    bk.lastURL = "  http://127.0.0.1:18080/sub/ab12cd ";
    bk.accountExpire = " 2027-01-31 ";
    SubscriptionLabels full = subscriptionLabels(bk, english, kNow);
    EXPECT_EQ(full.sub, "ab12cd");
    EXPECT_EQ(full.expire, "Expires: 2027-01-31");
    EXPECT_EQ(full.expireColor, colorExpireSoon);
    EXPECT_EQ(subscriptionLabels(bk, chinese, kNow).expire, "到期：2027-01-31");
    EXPECT_EQ(subscriptionDisplayID(bk), "ab12cd");
    bk.lastURL = "";
    // An empty URL gives an empty display ID rather than the fallback text.
    EXPECT_EQ(subscriptionDisplayID(bk), "");
    EXPECT_EQ(importHintText(english), "Tap \"+\" above to import.");
    EXPECT_EQ(importHintText(chinese), "请点击上方「+」导入订阅。");
}

TEST(ShellLogic, ExpiryColourByDaysLeft) {
    const struct {
        std::optional<int> days;
        Color color;
    } cases[] = {{-1, colorDangerStrong}, {0, colorExpireSoon},  {2, colorExpireSoon},     {3, colorExpireSoon},
                 {4, colorExpireNear},    {10, colorExpireNear}, {14, colorExpireNear},    {15, colorSecondaryText},
                 {std::nullopt, colorSecondaryText}};
    // Bands: a negative count is strong danger, 0 to 3 is soon, 4 to 14 is near, and 15 or more,
    // or no count at all, is secondary text; 999 only tags the no-count case in a failure message.
    for (const auto& c : cases) EXPECT_EQ(expireColor(c.days), c.color) << c.days.value_or(999);
    FakeBackend bk;
    bk.hasSubscription = true;
    // 2027-01-28 is one day before kNow's date, so -1 day is left; 2027-02-08 is ten days ahead,
    // which is near; an unparsable date yields no count.
    bk.accountExpire = "2027-01-28";
    EXPECT_EQ(subscriptionLabels(bk, english, kNow).expireColor, colorDangerStrong);
    bk.accountExpire = "2027-02-08";
    EXPECT_EQ(subscriptionLabels(bk, english, kNow).expireColor, colorExpireNear);
    bk.accountExpire = "not a date";
    EXPECT_EQ(subscriptionLabels(bk, english, kNow).expireColor, colorSecondaryText);
}

TEST(ShellLogic, DNSHintsOnlyWhenChanged) {
    FakeBackend bk;
    bk.hints = {{"a", "A 1.2.*.*"}, {"c", "C 9.9.*.*"}};
    // Hints are kept only for listed tags: "c" is dropped and "b" has no hint yet, so the first
    // update holds just "a".
    auto first = nodeDNSHintsUpdate(bk, {"a", "b"}, {});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (std::map<std::string, std::string>{{"a", "A 1.2.*.*"}}));
    // A result equal to the previous map comes back as nullopt, meaning there is nothing to apply.
    EXPECT_FALSE(nodeDNSHintsUpdate(bk, {"a", "b"}, *first).has_value());
    bk.hints["b"] = "S 5.6.*.*";
    // A new hint for a listed tag counts as a change, and the returned map then holds both
    // entries.
    EXPECT_EQ(nodeDNSHintsUpdate(bk, {"a", "b"}, *first)->size(), 2u);
}

}  // namespace
}  // namespace ovrin::ui
