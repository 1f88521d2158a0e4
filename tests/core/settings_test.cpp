/*
 * Tests the settings codec. encodeSettings writes pretty-printed JSON with a fixed key order and
 * two-space indent. parseSettings reads that text back and normalises the values it finds.
 * loadSettings reads a file and, on any damage, returns the defaults together with an error.
 * Together the cases pin the exact output text, which keys are left out, how out-of-range or odd
 * values are corrected on read, and how a missing file differs from a damaged one.
 */
#include <gtest/gtest.h>

#include "core/settings.h"
#include "temp_dir.h"

namespace ovrin::core {
namespace {

TEST(Settings, EncodesExactFormat) {
    Settings s;
    s.Node = "hk <1> & co";
    s.LastSubscriptionURL = "https://sub.example/api?token=a&b=c";
    s.ProxyBypass = "<local>;*.lan";
    s.AccountExpire = "2027-01-01";
    s.IPv6LeakProtection = true;
    s.CustomProxyDomains = {"a.com", "b.org"};
    const std::string want =
        "{\n"
        "  \"mode\": \"rule\",\n"
        "  \"node\": \"hk \\u003c1\\u003e \\u0026 co\",\n"
        "  \"last_subscription_url\": \"https://sub.example/api?token=a\\u0026b=c\",\n"
        "  \"account_expire\": \"2027-01-01\",\n"
        "  \"proxy_bypass\": \"\\u003clocal\\u003e;*.lan\",\n"
        "  \"latency_test_timeout_ms\": 10000,\n"
        "  \"auto_connect_on_launch\": true,\n"
        "  \"ipv6_leak_protection\": true,\n"
        "  \"custom_proxy_domains\": [\n"
        "    \"a.com\",\n"
        "    \"b.org\"\n"
        "  ]\n"
        "}";
    EXPECT_EQ(encodeSettings(s), want);
}

TEST(Settings, DefaultsOmitOptionalKeys) {
    // On a default Settings the optional keys are absent rather than written empty or false. Mode
    // "rule", a 10000 ms time-out and auto-connect true are always written.
    EXPECT_EQ(encodeSettings(Settings{}),
              "{\n  \"mode\": \"rule\",\n  \"node\": \"\",\n  \"last_subscription_url\": \"\",\n"
              "  \"proxy_bypass\": \"\",\n  \"latency_test_timeout_ms\": 10000,\n"
              "  \"auto_connect_on_launch\": true\n}");
}

TEST(Settings, RoundTrip) {
    Settings s;
    s.Mode = "global";
    s.Node = "节点 1";
    s.LatencyTestTimeoutMs = 2500;
    s.AutoConnectOnLaunch = false;
    s.CustomDirectDomains = {"x.cn"};
    s.ProxyBypass = "<local>";
    // The settings include non-ASCII text and '<', so escaping must be undone on read.
    auto back = parseSettings(encodeSettings(s));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->Mode, "global");
    EXPECT_EQ(back->Node, "节点 1");
    EXPECT_EQ(back->LatencyTestTimeoutMs, 2500);
    EXPECT_FALSE(back->AutoConnectOnLaunch);
    EXPECT_EQ(back->CustomDirectDomains, std::vector<std::string>{"x.cn"});
    EXPECT_EQ(back->ProxyBypass, "<local>");
    // Encoding the parsed value again must give the same text, so nothing is lost or reordered on
    // the way through.
    EXPECT_EQ(encodeSettings(*back), encodeSettings(s));
}

TEST(Settings, NormalisesOnRead) {
    // Each case gives the input text and the mode, capture mode, time-out and auto-connect
    // expected after parsing. From the cases: only the exact value "global" changes the mode, so
    // "Global" stays "rule". Key names match case-sensitively, so "MODE" and "Capture_Mode" are
    // ignored. A time-out of 0 or below becomes 10000, and anything above 600000 becomes 600000.
    // Unknown keys and a null node are accepted.
    struct Case {
        const char* text;
        std::string mode;
        std::string capture;
        int latency;
        bool autoConnect;
    } cases[] = {
        {R"({"mode":"Global"})", "rule", "system_proxy", 10000, true},
        {R"({"mode":"global","capture_mode":"tun"})", "global", "tun", 10000, true},
        {R"({"MODE":"global","Capture_Mode":"TUN"})", "global", "system_proxy", 10000, true},
        {R"({"latency_test_timeout_ms":0})", "rule", "system_proxy", 10000, true},
        {R"({"latency_test_timeout_ms":-5,"auto_connect_on_launch":false})", "rule", "system_proxy", 10000, false},
        {R"({"latency_test_timeout_ms":3000,"unknown":[1,2]})", "rule", "system_proxy", 3000, true},
        // The test adds a margin to its time-out: a value near INT_MAX is held to ten minutes.
        {R"({"latency_test_timeout_ms":2147483647})", "rule", "system_proxy", 600000, true},
        {R"({"latency_test_timeout_ms":600001})", "rule", "system_proxy", 600000, true},
        {R"({"latency_test_timeout_ms":600000})", "rule", "system_proxy", 600000, true},
        {R"({"Auto_Connect_On_Launch":false,"node":null})", "rule", "system_proxy", 10000, false},
    };
    // ASSERT stops at the first case that fails to parse, so the later checks never read an empty
    // result.
    for (const auto& c : cases) {
        auto s = parseSettings(c.text);
        ASSERT_TRUE(s) << c.text << ": " << s.error().message();
        EXPECT_EQ(s->Mode, c.mode) << c.text;
        EXPECT_EQ(s->CaptureMode, c.capture) << c.text;
        EXPECT_EQ(s->LatencyTestTimeoutMs, c.latency) << c.text;
        EXPECT_EQ(s->AutoConnectOnLaunch, c.autoConnect) << c.text;
    }
}

// Each text is damaged in a different way: broken JSON, a top level that is not an object, a
// wrongly typed value, a time-out beyond int range (unlike 2147483647, which is clamped), and an
// empty file. Each one must give an error plus exactly the default settings, compared through
// their encodings.
TEST(Settings, DamagedOrMistypedFilesGiveDefaultsAndError) {
    testing::TempDir dir;
    struct Case {
        const char* text;
    } cases[] = {{"{"}, {"[]"}, {"\"x\""}, {R"({"mode":5})"}, {R"({"latency_test_timeout_ms":"x"})"},
                 {R"({"custom_proxy_domains":[1]})"}, {R"({"latency_test_timeout_ms":99999999999})"}, {""}};
    for (const auto& c : cases) {
        // The same path is reused, so each write must replace the previous case's contents; the
        // final read-back check relies on that.
        std::string path = (dir / "prefs.json");
        ASSERT_TRUE(WriteFileText(path, c.text));
        auto [s, err] = loadSettings(path);
        EXPECT_TRUE(err.has_value()) << c.text;
        EXPECT_EQ(encodeSettings(s), encodeSettings(Settings{})) << c.text;
        // The file is left as it was.
        EXPECT_EQ(ReadFileText(path).value(), c.text);
    }
}

// A missing file yields the defaults with no error, unlike a damaged file.
TEST(Settings, MissingFileIsNoError) {
    testing::TempDir dir;
    auto [s, err] = loadSettings((dir / "prefs.json"));
    EXPECT_FALSE(err.has_value());
    EXPECT_EQ(s.Mode, "rule");
    EXPECT_EQ(s.LatencyTestTimeoutMs, 10000);
    EXPECT_TRUE(s.AutoConnectOnLaunch);
    EXPECT_FALSE(s.IPv6LeakProtection);
}

}  // namespace
}  // namespace ovrin::core
