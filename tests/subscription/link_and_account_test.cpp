/*
 * Tests the subscription link helpers, the account expiry text and day count, and the on-disk
 * device id, through table-driven cases and file round trips. ExtractSubscriptionURL pulls the
 * first link out of free text. NormalizeHTTPURL accepts any http(s) URL, while
 * normalizeSubscriptionURL rejects one with an extra path segment. LoadOrCreateDeviceID keeps a
 * valid stored id and writes a fresh one over a damaged or empty file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "subscription/account_expire.h"
#include "subscription/device_id.h"
#include "subscription/link.h"

namespace ovrin::subscription {
namespace {

using namespace std::chrono;

TEST(LinkRecognition, Extract) {
    // Each pair is input text and the expected link. The scheme comes out lower-cased while host
    // and path keep their case, and quotes, angle brackets, a trailing slash, userinfo and
    // fragment are dropped. A two-character token, a scheme glued to a letter, or blank text
    // yields an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"Hi! here is your link: https://sub.example.com/sub/AbC123 enjoy", "https://sub.example.com/sub/AbC123"},
        {"token then full stop https://h.example/sub/tok123. next", "https://h.example/sub/tok123."},
        {"<HTTPS://Sub.Example.COM:8443/SUB/tok_1/>", "https://Sub.Example.COM:8443/SUB/tok_1"},
        {"'http://h/sub/abc?x=1'", "http://h/sub/abc?x=1"},
        {"first http://a.example/sub/one1 second http://b.example/sub/two2", "http://a.example/sub/one1"},
        {"http://h/sub/ab", ""},
        // The search expression stops at the token's slash, so a third
        // segment is cut off when the link sits inside longer text.
        {"http://h/sub/abc/extra", "http://h/sub/abc"},
        {"xhttp://h/sub/abc", ""},
        {"see https://user:pw@h.example/sub/abcd#frag", "https://h.example/sub/abcd"},
        {"   ", ""},
        {"no links here", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(ExtractSubscriptionURL(in), want) << in;
}

TEST(LinkRecognition, NormalizeHTTPURLAndLabels) {
    EXPECT_EQ(NormalizeHTTPURL("  \"HTTP://h.example/sub/ab\" "), "HTTP://h.example/sub/ab");
    EXPECT_EQ(normalizeSubscriptionURL("https://h/sub/abc/extra"), "");
    EXPECT_EQ(NormalizeHTTPURL("https://h/sub/abc/extra"), "https://h/sub/abc/extra");
    EXPECT_EQ(NormalizeHTTPURL("ftp://h/x"), "");
    EXPECT_EQ(NormalizeHTTPURL("http:///x"), "");
    EXPECT_EQ(NormalizeHTTPURL("not a url"), "");

    EXPECT_EQ(SubscriptionShortcutLabel("https://h.example/api/sub/abc123"), "abc123");
    EXPECT_EQ(SubscriptionShortcutLabel("https://h.example:8443/other"), "h.example:8443");
    EXPECT_EQ(SubscriptionShortcutLabel(" just text "), "just text");
    EXPECT_EQ(SubscriptionShortcutLabel("http://h/%zz"), "http://h/%zz");
    EXPECT_EQ(SubscriptionShortcutLabel(""), "");
}

TEST(LinkRecognition, LongTextWithoutBlanks) {
    // 2 << 20 letters with no blank before a scheme-like suffix must give no link, while a host of
    // 1 << 20 letters after a blank is still returned whole.
    std::string text(2 << 20, 'h');
    text += "://x/sub/abc";
    EXPECT_EQ(ExtractSubscriptionURL(text), "");
    std::string hosty = "http://" + std::string(1 << 20, 'a') + "/sub/tok";
    EXPECT_EQ(ExtractSubscriptionURL("x " + hosty), "http://" + std::string(1 << 20, 'a') + "/sub/tok");
}

TEST(AccountExpire, DisplayAndDays) {
    // Text that is not a plain date falls back to a ten-character cut, as "not a date at all, 25
    // ch" keeps "not a date". Out-of-range months and days are shown as given.
    const std::pair<const char*, const char*> display[] = {
        {"2030-02-30", "2030-02-30"},
        {" 2030-1-020 x", "2030-01-20"},
        {"2030-1-02 x", "2030-1-02 "},
        {"2030-2-3", "2030-2-3"},
        {"2030-13-01", "2030-13-01"},
        {"not a date at all, 25 ch", "not a date"},
        {"  ", ""},
    };
    for (const auto& [in, want] : display) EXPECT_EQ(DisplayAccountExpire(in), want) << in;

    // 2030-01-01 in China Standard Time, at 00:30 and at 23:30 local time.
    auto midnightCST = sys_days(year{2029} / 12 / 31) + hours(16);
    for (auto now : {midnightCST + minutes(30), midnightCST + hours(23) + minutes(30)}) {
        EXPECT_EQ(RemainExpireDays("2030-01-01", now), 0);
        EXPECT_EQ(RemainExpireDays("2030-01-02", now), 1);
        EXPECT_EQ(RemainExpireDays("2029-12-31", now), -1);
    }
    // 31 days of January plus 28 of February plus 1 gives 60 days from January 1.
    EXPECT_EQ(RemainExpireDays("2030-02-30", midnightCST), 60);  // rolls over to March 2
    // An unparseable date yields no value rather than a count.
    EXPECT_FALSE(RemainExpireDays("soon", midnightCST));
}

TEST(DeviceID, CreateKeepAndReplace) {
    // Naming the folder by the run's random seed keeps runs with different seeds apart, and it is
    // cleared first in case a run with the same seed left it behind.
    auto dir = std::filesystem::temp_directory_path() /
               ("ovrin-devid-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(dir);
    std::string path = PathToUtf8(dir / "sub" / "device_id");

    auto first = LoadOrCreateDeviceID(path);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(isValidDeviceID(*first));
    EXPECT_EQ(*ReadFileText(path), *first + "\n");
    EXPECT_EQ(*LoadOrCreateDeviceID(path), *first);

    // An upper-case letter, a ninth character and an empty file each count as damaged, so a valid
    // id is written back with a trailing newline.
    for (const char* damaged : {"abcDefgh\n", "abcdefghi\n", ""}) {
        ASSERT_TRUE(WriteFileText(path, damaged));
        auto replaced = LoadOrCreateDeviceID(path);
        ASSERT_TRUE(replaced);
        EXPECT_TRUE(isValidDeviceID(*replaced));
        EXPECT_EQ(*ReadFileText(path), *replaced + "\n");
    }
    // Blanks and a CRLF ending are trimmed before validation, so the eight-character "k3y4ever" is
    // kept.
    ASSERT_TRUE(WriteFileText(path, "  k3y4ever \r\n"));
    EXPECT_EQ(*LoadOrCreateDeviceID(path), "k3y4ever");
    EXPECT_EQ(LoadOrCreateDeviceID("").error().message(), "device id path is empty");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovrin::subscription
