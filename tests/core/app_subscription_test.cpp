#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app_fixture.h"
#include "base/fileio.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/app_log.h"
#include "locale/locale.h"
#include "net/endpoints.h"
#include "net/http_message.h"
#include "net/loopback_server.h"

namespace ovrin::core {
namespace {

const std::string kTwoNodes = R"({"outbounds":[{"type":"vless","tag":"hk-1","server":"1.2.3.4"},
                                                {"type":"trojan","tag":"jp-2","server":"5.6.7.8"}]})";
const std::string kOtherNodes = R"({"outbounds":[{"type":"vless","tag":"us-3","server":"9.9.9.9"}]})";
const std::string kNoNodes = R"({"outbounds":[{"type":"direct","tag":"direct"}]})";

// Serves a profile per path and records the device ids it sees.
class ProfileServer {
public:
    ProfileServer()
        : server_([this](net::TcpConn& conn, const Context& ctx) {
              auto req = net::readHTTPRequest(conn, ctx, 1 << 16);
              if (!req) return;
              std::string body, expire;
              {
                  std::lock_guard lock(mu_);
                  deviceIDs_.push_back(net::headerGet(req->headers, "x-device-id"));
                  body = bodies_[req->target];
                  expire = expires_[req->target];
              }
              net::HeaderList headers;
              if (!expire.empty()) headers.push_back({"X-Account-Expire", expire});
              (void)conn.writeAll(ctx, net::formatHTTPResponse(body.empty() ? 404 : 200, "X", headers, body));
          }) {}

    void set(const std::string& path, const std::string& body, const std::string& expire = "") {
        std::lock_guard lock(mu_);
        bodies_[path] = body;
        expires_[path] = expire;
    }
    std::vector<std::string> deviceIDs() {
        std::lock_guard lock(mu_);
        return deviceIDs_;
    }
    std::string url(std::string_view path) const { return server_.url(path); }

private:
    std::mutex mu_;
    std::map<std::string, std::string> bodies_, expires_;
    std::vector<std::string> deviceIDs_;
    testing::LoopbackServer server_;
};

class AppSubscriptionTest : public testing::AppFixture {
protected:
    ProfileServer server;
};

TEST_F(AppSubscriptionTest, ImportStoresProfileLinkExpiryAndDeviceID) {
    server.set("/sub/first", kTwoNodes, "2030-01-02");
    ASSERT_TRUE(app->ImportSubscriptionURL("  " + server.url("/sub/first") + " "));
    EXPECT_EQ(app->LastSubscriptionURL(), server.url("/sub/first"));
    EXPECT_EQ(app->AccountExpire(), "2030-01-02");
    EXPECT_EQ(app->Node(), "hk-1");
    EXPECT_EQ(*app->ProxyTags(), (std::vector<std::string>{"hk-1", "jp-2"}));
    EXPECT_EQ(*ReadFileText(paths->SubscriptionStorePath()), kTwoNodes);
    std::string id = Trimmed(*ReadFileText(paths->DeviceIDPath()));
    EXPECT_EQ(id.size(), 8u);

    // A second run sends the same device id; an empty expiry keeps the old one.
    server.set("/sub/second", kTwoNodes);
    app->SetNode("jp-2");
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/second")));
    EXPECT_EQ(server.deviceIDs(), (std::vector<std::string>{id, id}));
    EXPECT_EQ(app->AccountExpire(), "2030-01-02");
    EXPECT_EQ(app->Node(), "jp-2");  // still a node of the new profile
}

TEST_F(AppSubscriptionTest, BadProfilesLeaveTheStoredOneInPlace) {
    server.set("/sub/good", kTwoNodes);
    server.set("/sub/empty", kNoNodes, "2031-01-01");
    server.set("/sub/broken", "{not json", "2031-01-01");
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/good")));

    auto empty = app->ImportSubscriptionURL(server.url("/sub/empty"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "subscription has no usable proxy nodes");
    auto broken = app->ImportSubscriptionURL(server.url("/sub/broken"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message().rfind("invalid subscription: ", 0), 0u);
    auto missing = app->ImportSubscriptionURL(server.url("/sub/none"));
    ASSERT_FALSE(missing);

    EXPECT_EQ(*app->ProxyTags(), (std::vector<std::string>{"hk-1", "jp-2"}));
    EXPECT_EQ(app->LastSubscriptionURL(), server.url("/sub/good"));
    EXPECT_EQ(app->AccountExpire(), "");
    EXPECT_EQ(*ReadFileText(paths->SubscriptionStorePath()), kTwoNodes);
}

TEST_F(AppSubscriptionTest, RefreshUsesTheSavedLinkAndKeepsIt) {
    auto none = app->RefreshSubscription();
    EXPECT_EQ(none.outcome, DNSRescueOutcome::NotConnected);
    ASSERT_FALSE(none.status);
    EXPECT_EQ(none.status.error().message(),
              locale::tr("No saved subscription URL to refresh. Import a subscription URL with + first.",
                         "当前没有可刷新的订阅链接，请先用 + 导入订阅 URL"));

    server.set("/sub/tok", kTwoNodes);
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/tok")));
    server.set("/sub/tok", kOtherNodes, "2032-03-04");
    auto refreshed = app->RefreshSubscription();
    ASSERT_TRUE(refreshed.status) << refreshed.status.error().message();
    EXPECT_EQ(OutcomeText(refreshed.outcome), "not_connected");
    EXPECT_EQ(app->Node(), "us-3");  // the old node is gone: first of the new profile
    EXPECT_EQ(app->AccountExpire(), "2032-03-04");
    EXPECT_EQ(app->LastSubscriptionURL(), server.url("/sub/tok"));
}

TEST_F(AppSubscriptionTest, DamagedDeviceIDIsReplaced) {
    ASSERT_TRUE(MakeDirs(DirName(paths->DeviceIDPath())));
    ASSERT_TRUE(WriteFileText(paths->DeviceIDPath(), "ABCdefgh\n"));
    server.set("/sub/x", kTwoNodes);
    ASSERT_TRUE(app->ImportSubscriptionURL(server.url("/sub/x")));
    std::string sent = server.deviceIDs().at(0);
    EXPECT_NE(sent, "ABCdefgh");
    EXPECT_EQ(Trimmed(*ReadFileText(paths->DeviceIDPath())), sent);
}

}  // namespace
}  // namespace ovrin::core
