// The development-only endpoints file: what it accepts, what it refuses
// with the key named, and that a missing or damaged file changes nothing.
#include <gtest/gtest.h>

#include "base/fileio.h"
#include "net/dev_endpoints_file.h"
#include "temp_dir.h"

namespace ovrin::net {
namespace {

TEST(DevEndpoints, EveryKeyReplacesItsEndpoint) {
    auto ep = ParseDevEndpoints(R"({"ali_resolver": " 127.0.0.1:15353 ", "tencent_resolver": "127.0.0.2:53",
        "rule_set_base": "http://127.0.0.1:18081//", "latency_url": "http://127.0.0.1:18082/generate_204",
        "whatsapp_page": "http://127.0.0.1:18083/wa", "google_page": "https://localhost:18084/g"})");
    ASSERT_TRUE(ep) << ep.error().message();
    EXPECT_EQ(ep->aliResolverIP, "127.0.0.1");
    EXPECT_EQ(ep->aliResolverPort, 15353);
    EXPECT_EQ(ep->tencentResolverIP, "127.0.0.2");
    EXPECT_EQ(ep->tencentResolverPort, 53);
    EXPECT_EQ(ep->ruleSetBaseURL, "http://127.0.0.1:18081");  // paths are appended to it
    EXPECT_EQ(ep->latencyTestURL, "http://127.0.0.1:18082/generate_204");
    EXPECT_EQ(ep->whatsAppPageURL, "http://127.0.0.1:18083/wa");
    EXPECT_EQ(ep->googlePageURL, "https://localhost:18084/g");
}

TEST(DevEndpoints, KeysLeftOutKeepTheProductsOwn) {
    auto ep = ParseDevEndpoints(R"({"latency_url": "http://127.0.0.1:1/x"})");
    ASSERT_TRUE(ep);
    PublicEndpoints own;
    EXPECT_EQ(ep->aliResolverIP, own.aliResolverIP);
    EXPECT_EQ(ep->ruleSetBaseURL, own.ruleSetBaseURL);
    EXPECT_EQ(ep->latencyTestURL, "http://127.0.0.1:1/x");
}

TEST(DevEndpoints, RefusesWithTheKeyNamed) {
    struct Case {
        const char* text;
        const char* wantInMessage;
    };
    const Case cases[] = {
        {"", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {R"({"ali_resolver": "127.0.0.1:15353",)", "not a JSON object"},
        {R"({"ali_reslover": "127.0.0.1:53"})", "unknown key \"ali_reslover\""},
        {R"({"ali_resolver": 53})", "ali_resolver must be a string"},
        {R"({"ali_resolver": "127.0.0.1"})", "ali_resolver must be an IPv4 address and port"},
        {R"({"ali_resolver": "127.0.0.1:0"})", "ali_resolver must be"},
        {R"({"ali_resolver": "127.0.0.1:65536"})", "ali_resolver must be"},
        {R"({"ali_resolver": "127.0.0.1:+53"})", "ali_resolver must be"},
        {R"({"tencent_resolver": "localhost:53"})", "tencent_resolver must be"},
        {R"({"tencent_resolver": "127.0.0.256:53"})", "tencent_resolver must be"},
        {R"({"tencent_resolver": "127.0.1:53"})", "tencent_resolver must be"},
        {R"({"tencent_resolver": "+127.0.0.1:53"})", "tencent_resolver must be"},
        {R"({"rule_set_base": "ftp://127.0.0.1/"})", "rule_set_base must be an http or https link"},
        {R"({"latency_url": "127.0.0.1:8080/x"})", "latency_url must be an http or https link"},
        {R"({"google_page": "http:///nohost"})", "google_page must be"},
    };
    for (const Case& c : cases) {
        auto ep = ParseDevEndpoints(c.text);
        ASSERT_FALSE(ep) << c.text;
        EXPECT_NE(ep.error().message().find(c.wantInMessage), std::string::npos)
            << c.text << " -> " << ep.error().message();
    }
}

class DevEndpointsFile : public ::testing::Test {
protected:
    void TearDown() override { SetDevEndpoints(PublicEndpoints{}); }
    testing::TempDir dir;
};

TEST_F(DevEndpointsFile, MissingFileChangesNothing) {
    auto loaded = LoadDevEndpointsFile(dir / "dev-endpoints.json");
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    EXPECT_EQ(Endpoints().latencyTestURL, PublicEndpoints{}.latencyTestURL);
}

TEST_F(DevEndpointsFile, DamagedFileChangesNothingAndSaysWhy) {
    ASSERT_TRUE(WriteFileText(dir / "dev-endpoints.json", R"({"latency_url": "http://127.0.0.1:1/", "x": 1})"));
    auto loaded = LoadDevEndpointsFile(dir / "dev-endpoints.json");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find("unknown key \"x\""), std::string::npos);
    EXPECT_EQ(Endpoints().latencyTestURL, PublicEndpoints{}.latencyTestURL);
}

TEST_F(DevEndpointsFile, GoodFileBecomesTheProcesssEndpoints) {
    ASSERT_TRUE(WriteFileText(dir / "dev-endpoints.json",
                              R"({"ali_resolver": "127.0.0.1:15353", "rule_set_base": "http://127.0.0.1:18081"})"));
    auto loaded = LoadDevEndpointsFile(dir / "dev-endpoints.json");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(*loaded);
    EXPECT_EQ(Endpoints().aliResolverIP, "127.0.0.1");
    EXPECT_EQ(Endpoints().aliResolverPort, 15353);
    EXPECT_EQ(Endpoints().ruleSetBaseURL, "http://127.0.0.1:18081");
    EXPECT_EQ(Endpoints().tencentResolverIP, PublicEndpoints{}.tencentResolverIP);
}

}  // namespace
}  // namespace ovrin::net
