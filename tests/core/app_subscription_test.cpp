/*
 * Exercises subscription import, refresh and the address hints derived from the stored profile,
 * with a local HTTP stub standing in for the subscription server. Each test registers replies on
 * stub paths and drives the fixture's app with ImportSubscriptionURL or RefreshSubscription. It
 * then checks the profile file on disk, the selected node, proxy tags, account expiry, saved link
 * and the device id header the stub recorded. As these tests use them, vless and trojan outbounds
 * count as proxy nodes, while a profile with only a direct outbound is refused.
 */
#include <gtest/gtest.h>

#include <map>

#include "app_fixture.h"
#include "base/fileio.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/app_log.h"
#include "locale/locale.h"
#include "net/endpoints.h"
#include "net/http_message.h"
#include "net/http_stub.h"

namespace ovrin::core {
namespace {

// Two proxy outbounds in the order hk-1, jp-2; the tests expect ProxyTags in this order and hk-1
// as the default node.
const std::string kTwoNodes = R"({"outbounds":[{"type":"vless","tag":"hk-1","server":"1.2.3.4"},
                                                {"type":"trojan","tag":"jp-2","server":"5.6.7.8"}]})";
const std::string kOtherNodes = R"({"outbounds":[{"type":"vless","tag":"us-3","server":"9.9.9.9"}]})";
// Only a direct outbound, which import rejects as having no usable proxy nodes.
const std::string kNoNodes = R"({"outbounds":[{"type":"direct","tag":"direct"}]})";

// A profile answer, with the account expiry header when one is given.
testing::HTTPStub::Reply profileReply(std::string body, std::string expire = "") {
    // Status 200 with no headers; the expiry header is added only when one is given, so an empty
    // argument models a profile that carries no expiry.
    testing::HTTPStub::Reply reply{200, std::move(body), {}};
    if (!expire.empty()) reply.headers.push_back({"X-Account-Expire", std::move(expire)});
    return reply;
}

// Collects the x-device-id header of every request the stub has recorded, in request order, across
// all paths registered so far.
std::vector<std::string> deviceIDs(const testing::HTTPStub& server) {
    std::vector<std::string> ids;
    for (const net::HttpRequest& r : server.requests()) ids.push_back(net::headerGet(r.headers, "x-device-id"));
    return ids;
}

class AppSubscriptionTest : public testing::AppFixture {
protected:
    testing::HTTPStub server;
};

TEST_F(AppSubscriptionTest, ImportStoresProfileLinkExpiryAndDeviceID) {
    server.set("/sub/first", profileReply(kTwoNodes, "2030-01-02"));
    // The link is padded with spaces; the saved link checked next is the trimmed one.
    ASSERT_TRUE(app->ImportSubscriptionURL("  " + server.url("/sub/first") + " "));
    EXPECT_EQ(app->LastSubscriptionURL(), server.url("/sub/first"));
    EXPECT_EQ(app->AccountExpire(), "2030-01-02");
    // With no node chosen before, the first tag of the profile becomes the node.
    EXPECT_EQ(app->Node(), "hk-1");
    EXPECT_EQ(*app->ProxyTags(), (std::vector<std::string>{"hk-1", "jp-2"}));
    EXPECT_EQ(*ReadFileText(paths->SubscriptionStorePath()), kTwoNodes);
    // Trimmed so only the id text is compared; it is expected to be eight characters long.
    std::string id = Trimmed(*ReadFileText(paths->DeviceIDPath()));
    EXPECT_EQ(id.size(), 8u);

    // A second run sends the same device id; an empty expiry keeps the old one.
    server.set("/sub/second", profileReply(kTwoNodes));
    // jp-2 is also in the second profile, so the import keeps this choice instead of falling back
    // to hk-1.
    app->SetNode("jp-2");
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/second")));
    // Both imports sent the same id, so the id written on the first import is reused.
    EXPECT_EQ(deviceIDs(server), (std::vector<std::string>{id, id}));
    EXPECT_EQ(app->AccountExpire(), "2030-01-02");
    EXPECT_EQ(app->Node(), "jp-2");  // still a node of the new profile
}

TEST_F(AppSubscriptionTest, BadProfilesLeaveTheStoredOneInPlace) {
    server.set("/sub/good", profileReply(kTwoNodes));
    server.set("/sub/empty", profileReply(kNoNodes, "2031-01-01"));
    server.set("/sub/broken", profileReply("{not json", "2031-01-01"));
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/good")));

    auto empty = app->ImportSubscriptionURL(server.url("/sub/empty"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "subscription has no usable proxy nodes");
    auto broken = app->ImportSubscriptionURL(server.url("/sub/broken"));
    ASSERT_FALSE(broken);
    // rfind at position 0 returns 0 only when the message starts with this prefix.
    EXPECT_EQ(broken.error().message().rfind("invalid subscription: ", 0), 0u);
    // No reply is registered for this path, so the fetch itself fails.
    auto missing = app->ImportSubscriptionURL(server.url("/sub/none"));
    ASSERT_FALSE(missing);

    EXPECT_EQ(*app->ProxyTags(), (std::vector<std::string>{"hk-1", "jp-2"}));
    EXPECT_EQ(app->LastSubscriptionURL(), server.url("/sub/good"));
    EXPECT_EQ(app->AccountExpire(), "");
    EXPECT_EQ(*ReadFileText(paths->SubscriptionStorePath()), kTwoNodes);
}

TEST_F(AppSubscriptionTest, RefreshUsesTheSavedLinkAndKeepsIt) {
    auto none = app->RefreshSubscription();
    // With no saved link, refresh fails before any fetch and reports NotConnected.
    EXPECT_EQ(none.outcome, DNSRescueOutcome::NotConnected);
    ASSERT_FALSE(none.status);
    EXPECT_EQ(none.status.error().message(),
              locale::tr("No saved subscription URL to refresh. Import a subscription URL with + first.",
                         "当前没有可刷新的订阅链接，请先用 + 导入订阅 URL"));

    server.set("/sub/tok", profileReply(kTwoNodes));
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/tok")));
    // The same path now serves a different profile, so the refresh must fetch again from the saved
    // link.
    server.set("/sub/tok", profileReply(kOtherNodes, "2032-03-04"));
    auto refreshed = app->RefreshSubscription();
    ASSERT_TRUE(refreshed.status) << refreshed.status.error().message();
    // The outcome is NotConnected because the fixture never starts a connection; OutcomeText
    // spells it "not_connected".
    EXPECT_EQ(OutcomeText(refreshed.outcome), "not_connected");
    EXPECT_EQ(app->Node(), "us-3");  // the old node is gone: first of the new profile
    EXPECT_EQ(app->AccountExpire(), "2032-03-04");
    EXPECT_EQ(app->LastSubscriptionURL(), server.url("/sub/tok"));
}

TEST_F(AppSubscriptionTest, AddressHintsFollowTheStoredProfile) {
    EXPECT_EQ(app->MaskedCachedIPv4ForTag("hk-1"), "");  // nothing stored yet
    server.set("/sub/a", profileReply(kTwoNodes));
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/a")));
    // Each hint keeps the first two octets and masks the rest.
    EXPECT_EQ(app->MaskedCachedIPv4ForTag("hk-1"), "1.2.*.*");
    // The upper-case tag still finds jp-2.
    EXPECT_EQ(app->MaskedCachedIPv4ForTag("JP-2"), "5.6.*.*");

    server.set("/sub/b", profileReply(kOtherNodes));
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/b")));
    // The hints follow the new profile only; hk-1 is no longer present.
    EXPECT_EQ(app->MaskedCachedIPv4ForTag("hk-1"), "");
    EXPECT_EQ(app->MaskedCachedIPv4ByTag(), (std::map<std::string, std::string>{{"us-3", "9.9.*.*"}}));

    // A later run reads the same hints from the stored profile.
    app.reset();
    // A new App over the same paths has only the files on disk, so the hint below comes from the
    // stored profile.
    auto again = App::NewAppWithPaths(paths);
    ASSERT_TRUE(again) << again.error().message();
    app = std::move(*again);
    EXPECT_EQ(app->MaskedCachedIPv4ForTag("us-3"), "9.9.*.*");
}

TEST_F(AppSubscriptionTest, DamagedDeviceIDIsReplaced) {
    ASSERT_TRUE(MakeDirs(DirName(paths->DeviceIDPath())));
    // A stored id that the app does not accept; import replaces it, sends the new one and writes
    // it back.
    ASSERT_TRUE(WriteFileText(paths->DeviceIDPath(), "ABCdefgh\n"));
    server.set("/sub/x", profileReply(kTwoNodes));
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/x")));
    std::string sent = deviceIDs(server).at(0);
    EXPECT_NE(sent, "ABCdefgh");
    EXPECT_EQ(Trimmed(*ReadFileText(paths->DeviceIDPath())), sent);
}

}  // namespace
}  // namespace ovrin::core
