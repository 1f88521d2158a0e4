#include <gtest/gtest.h>

#include "dns/loopback_dns_server.h"
#include "dns/table_local_network.h"
#include "net/endpoints.h"
#include "net/tls.h"
#include "net/tls_fixture.h"
#include "subscription/fetch.h"

namespace ovrin::subscription {
namespace {

// Import over https from the loopback HTTPS fixture, whose certificate is
// issued by the test CA for sub.test; the name reaches 127.0.0.1 through
// the loopback DNS server.
class FetchTLSTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = testing::LoadTLSFixture();
        ASSERT_TRUE(fixture.ok) << "the HTTPS fixture is missing; run through ctest";
        // The static runs the trust call once per process, however many tests run SetUp, and later
        // tests reuse the first result.
        static const bool trusted = net::AddDevTrustedRootPEM(fixture.caPEM).has_value();
        ASSERT_TRUE(trusted);
        net::PublicEndpoints ep;
        ep.aliResolverIP = ep.tencentResolverIP = "127.0.0.1";
        // Members are built before SetUp runs, so the loopback server's port is already bound and
        // can be used for both resolvers.
        ep.aliResolverPort = ep.tencentResolverPort = dnsServer.port();
        net::SetDevEndpoints(ep);
        resolver = std::make_shared<dns::SerialHostResolver>(std::make_shared<testing::TableLocalNetwork>());
    }
    std::string link(uint16_t port, std::string_view pathAndQuery) {
        return "https://sub.test:" + std::to_string(port) + std::string(pathAndQuery);
    }

    testing::TLSFixture fixture;
    testing::LoopbackDNSServer dnsServer{testing::LoopbackDNSServer::Always("127.0.0.1")};
    std::shared_ptr<dns::SerialHostResolver> resolver;
};

TEST_F(FetchTLSTest, ImportsOverHTTPS) {
    // Falls back to a fixed code when expectedVerifyCode returns empty, so the query always
    // carries a verify parameter.
    std::string code = expectedVerifyCode().empty() ? "c0ffee12" : expectedVerifyCode();
    auto got = fetchSubscription(link(fixture.trustedPort, "/sub/abc123?verify=" + code), "abcd1234", resolver);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_NE(got->profile.find("\"node-a\""), std::string::npos);
    EXPECT_EQ(got->accountExpire, "2030-01-02");
}

TEST_F(FetchTLSTest, UntrustedCertificateFailsTheFetch) {
    auto got = fetchSubscription(link(fixture.untrustedPort, "/sub/abc123"), "abcd1234", resolver);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("failed to verify certificate"), std::string::npos)
        << got.error().message();
}

}  // namespace
}  // namespace ovrin::subscription
