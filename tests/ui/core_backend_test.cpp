// The facade forwards to the App unchanged: same order of lists, same error
// values, and an import through it is what a later refresh fetches again.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "base/fileio.h"
#include "core/app.h"
#include "core/app_log.h"
#include "temp_dir.h"
#include "config/custom_domains.h"
#include "net/http_stub.h"
#include "ui/backend.h"

namespace ovrin::ui {
namespace {

// A profile with a single node, tag hk-1, which the HTTP stub serves as the subscription body.
const std::string kProfile = R"({"outbounds":[{"type":"vless","tag":"hk-1","server":"1.2.3.4"}]})";

class CoreBackendTest : public testing::AppFixture {
protected:
    // The backend wraps the fixture's App, so it is created after AppFixture::SetUp and reset
    // before TearDown, which keeps it from outliving the App.
    void SetUp() override {
        AppFixture::SetUp();
        bk = newCoreBackend(*app);
    }
    void TearDown() override {
        bk.reset();
        AppFixture::TearDown();
    }
    std::unique_ptr<Backend> bk;
};

TEST_F(CoreBackendTest, CustomRoutingListsAndErrorsPassThrough) {
    ASSERT_TRUE(bk->AddCustomRoutingDomain("example.com", true));
    ASSERT_TRUE(bk->AddCustomRoutingDomain("local.test", false));
    // Domains added with true go to the proxy list and those added with false to the direct list;
    // the pair comes back as direct, then proxy.
    auto [direct, proxy] = bk->CustomRoutingDomains();
    EXPECT_EQ(direct, std::vector<std::string>{"local.test"});
    EXPECT_EQ(proxy, std::vector<std::string>{"example.com"});

    // Matching ignores case, so EXAMPLE.com duplicates example.com and fails with the duplicate
    // error rather than adding a second entry.
    auto dup = bk->AddCustomRoutingDomain("EXAMPLE.com", true);
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().is(config::ErrCustomRoutingDuplicate()));
    // Removing an unknown domain fails with the not-found error, passed through unchanged by the
    // facade.
    auto missing = bk->RemoveCustomRoutingDomain("absent.test");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(config::ErrCustomRoutingNotFound()));

    // Removal also ignores case, which leaves the proxy list empty.
    ASSERT_TRUE(bk->RemoveCustomRoutingDomain("Example.COM"));
    EXPECT_EQ(bk->CustomRoutingDomains().second, std::vector<std::string>{});
}

TEST_F(CoreBackendTest, RefreshFetchesTheLinkTheImportRemembered) {
    testing::HTTPStub server;
    server.set("/sub/abc", {200, kProfile});

    // The import both fetches the link and remembers it, which LastSubscriptionURL then reports
    // verbatim.
    ASSERT_TRUE(bk->ImportSubscriptionURL(server.url("/sub/abc")));
    EXPECT_EQ(bk->LastSubscriptionURL(), server.url("/sub/abc"));
    EXPECT_TRUE(bk->HasSubscription());
    EXPECT_EQ(*bk->ProxyTags(), std::vector<std::string>{"hk-1"});

    // Refresh fetches the remembered link again, so the stub sees the same target twice. With no
    // connection, the DNS rescue outcome is NotConnected.
    core::SubscriptionUpdate update = bk->RefreshSubscription();
    EXPECT_TRUE(update.status);
    EXPECT_EQ(update.outcome, core::DNSRescueOutcome::NotConnected);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/sub/abc", "/sub/abc"}));
}

// The facade forwards to the App and hands its values through unchanged.
TEST(CoreBackend, ForwardsToTheApp) {
    testing::TempDir dir;
    auto paths = core::Paths::ForFolders(dir.path(), (dir / "pd"));
    ASSERT_TRUE(MakeDirs(JoinPath((dir / "pd"), "nr-svc/p")).has_value());
    // The store is written before the App is created, so the App loads a two-node subscription at
    // start.
    ASSERT_TRUE(WriteFileText(paths->SubscriptionStorePath(),
                              R"({"outbounds":[{"type":"vless","tag":"hk-1","server":"1.2.3.4"},
                                               {"type":"trojan","tag":"jp-2","server":"5.6.7.8"}]})")
                    .has_value());
    {
        auto app = core::App::NewAppWithPaths(paths);
        ASSERT_TRUE(app.has_value()) << app.error().message();
        auto bk = newCoreBackend(**app);
        EXPECT_TRUE(bk->HasSubscription());
        EXPECT_EQ(*bk->ProxyTags(), (std::vector<std::string>{"hk-1", "jp-2"}));
        // With no node chosen, the first tag of the stored list is the current node.
        EXPECT_EQ(bk->Node(), "hk-1");
        bk->SetNode("jp-2");
        EXPECT_EQ((*app)->Node(), "jp-2");
        bk->SetMode("global");
        EXPECT_EQ((*app)->Mode(), "global");
        bk->SetAutoConnectOnLaunch(false);
        EXPECT_FALSE(bk->AutoConnectOnLaunch());
        EXPECT_FALSE(bk->Running());
        // Paths is compared by address, proving the facade hands out the App's own object.
        EXPECT_EQ(&bk->Paths(), &(*app)->paths());
        // Connect reaches the App, which finds no core beside the program.
        auto connect = bk->ConnectWithPortReclaim(false);
        ASSERT_FALSE(connect.has_value());
        EXPECT_NE(connect.error().message().find("not found beside"), std::string::npos) << connect.error().message();
        // The latency test reaches the App, which is not connected.
        EXPECT_FALSE(bk->NeedsLatencyRoutePrepare());
        int calls = 0;
        // Without a connection, the incremental test fails at once and never calls the per-node
        // callback.
        auto latency = bk->TestLatenciesIncremental(1, [&](const std::string&, int) { ++calls; }, nullptr);
        ASSERT_FALSE(latency.has_value());
        EXPECT_EQ(latency.error().message(), "not connected");
        EXPECT_EQ(calls, 0);
        bk->CancelLatencyTest();
        (void)paths->WaitWarm(std::chrono::seconds(60));
    }
    // Resets the app log path once the App has been destroyed at the end of the block.
    core::setAppLogPath("");
}

}  // namespace
}  // namespace ovrin::ui
