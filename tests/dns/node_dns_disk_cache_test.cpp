/*
 * Tests the on-disk node DNS cache. encodeNodeDNSCache and decodeNodeDNSCache turn a host-to-entry
 * map into JSON and back, applying the decode rules traced below. The DiskCacheFiles fixture
 * points the process-wide cache path, persist clock and log sink at a private directory. Saves are
 * then driven by advancing a ManualClock, and load results can be read from captured log lines.
 * This global state is set in SetUp and must be cleared in TearDown, or later tests would write
 * here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/log_sink.h"
#include "dns/node_dns_disk_cache.h"

namespace ovrin::dns {
namespace {

using namespace std::chrono;
using json = nlohmann::json;

// Hosts are written in sorted order and an entry with an empty address is left out. The "source"
// key appears only when the entry has one.
TEST(NodeDNSDiskCache, EncodeOrderAndSkipsEmpty) {
    std::map<std::string, NodeDNSCacheEntry> cache = {
        {"b.example", {"203.0.113.9", 1, system_clock::time_point(seconds(1700000000)), "T"}},
        {"a.example", {"198.51.100.1", 1, system_clock::time_point(seconds(1700000001)), ""}},
        {"empty.example", {"", 1, {}, "A"}},
    };
    auto text = encodeNodeDNSCache(cache);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\"a.example\":{\"ips\":[\"198.51.100.1\"],\"trust\":\"fallback\",\"refreshAt\":1700000001},"
              "\"b.example\":{\"ips\":[\"203.0.113.9\"],\"trust\":\"fallback\",\"refreshAt\":1700000000,"
              "\"source\":\"T\"}}");
}

TEST(NodeDNSDiskCache, DecodeRules) {
    auto now = system_clock::time_point(seconds(1800000000));
    // Host keys are trimmed and lower-cased, and the first IPv4 address after trimming is kept
    // while IPv6 is skipped. Entries with no IPv4, an empty host or a non-object value are
    // dropped, which is why 4 of 7 remain. An unknown trust becomes kTrustFallback. A refreshAt of
    // 0, a missing one, or one beyond the clock's range becomes now plus one hour, and fractional
    // seconds are truncated. The source "tencentDoH" is shortened to "T"; other sources are
    // trimmed.
    auto got = decodeNodeDNSCache(R"({
        " Mixed.Example ": {"ips": ["2001:db8::1", " 198.51.100.4 "], "trust": "other", "refreshAt": 0},
        "doh.example": {"ips": ["203.0.113.1"], "refreshAt": 1700000000.9, "source": "tencentDoH"},
        "odd.example": {"ips": ["203.0.113.2"], "source": " weird "},
        "noip.example": {"ips": ["2001:db8::2"]},
        "": {"ips": ["203.0.113.3"]},
        "notobject.example": 5,
        "far.example": {"ips": ["203.0.113.4"], "refreshAt": 170000000000000.9}
    })", now);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->size(), 4u);
    const NodeDNSCacheEntry& mixed = got->at("mixed.example");
    EXPECT_EQ(mixed.ip, "198.51.100.4");
    EXPECT_EQ(mixed.trust, kTrustFallback);
    EXPECT_EQ(mixed.refreshAt, now + hours(1));
    EXPECT_EQ(mixed.source, "");
    EXPECT_EQ(got->at("doh.example").source, "T");
    EXPECT_EQ(got->at("doh.example").refreshAt, system_clock::time_point(seconds(1700000000)));
    EXPECT_EQ(got->at("odd.example").source, "weird");
    // Found by fuzzing: a time beyond the clock's range overflowed; it counts as missing.
    EXPECT_EQ(got->at("far.example").refreshAt, now + hours(1));

    // The text must be valid JSON with an object at the top level.
    EXPECT_FALSE(decodeNodeDNSCache("[1,2]", now));
    EXPECT_FALSE(decodeNodeDNSCache("{broken", now));
}

class DiskCacheFiles : public ::testing::Test {
protected:
    // The directory name includes the random seed and the test name, so separate runs and tests do
    // not share files. The clock is installed before the path so that any save scheduled
    // afterwards uses it.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("ovrin-dnscache-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = PathToUtf8(dir / "node_dns_cache.json");
        SetNodeDNSPersistClock(clock);
        SetNodeDNSCachePath(path);
        SetLogSink([this](std::string_view l) { log.emplace_back(l); });
    }
    // The sink captures this fixture's vector, so it must be removed before the fixture is
    // destroyed.
    void TearDown() override {
        SetNodeDNSCachePath("");
        SetLogSink({});
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::string path;
    ManualClock clock;
    std::vector<std::string> log;
};

// Ten stores arrive 10 ms apart, and the file appears exactly 400 ms after the last one: nothing
// at 399 ms, the file at 400 ms. Each store restarts the wait, and the whole burst produces one
// write.
TEST_F(DiskCacheFiles, BurstOfStoresWritesOnceAfterQuietPeriod) {
    auto resolver = AsSerialResolver(PackageHostResolver());
    for (int i = 0; i < 10; ++i) {
        resolver->storeCache("burst" + std::to_string(i) + ".example", "198.51.100." + std::to_string(i + 1), "A",
                             false);
        if (i < 9) clock.advance(milliseconds(10));
    }
    clock.advance(milliseconds(399));
    // No file exists before the quiet period has fully passed.
    EXPECT_FALSE(IsRegularFile(path));
    clock.advance(milliseconds(1));
    ASSERT_TRUE(IsRegularFile(path));
    json written = json::parse(*ReadFileText(path));
    // The single write contains every host of the burst.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(written["burst" + std::to_string(i) + ".example"]["ips"][0], "198.51.100." + std::to_string(i + 1));
    }
}

TEST_F(DiskCacheFiles, LoadMissingDamagedAndGood) {
    // A missing file logs nothing. A damaged file logs one decode line and loads nothing.
    LoadNodeDNSCacheFromDisk();
    EXPECT_TRUE(log.empty());

    ASSERT_TRUE(WriteFileText(path, "{damaged"));
    LoadNodeDNSCacheFromDisk();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("node DNS cache decode: ", 0), 0u);

    ASSERT_TRUE(WriteFileText(path, R"({"loaded.example":{"ips":["203.0.113.50"],"source":"aliUDP"}})"));
    LoadNodeDNSCacheFromDisk();
    EXPECT_EQ(log.back(), "node DNS cache loaded 1 hosts");
    // The lookup uses upper case to show that loaded keys are matched case-insensitively. The
    // source "aliUDP" is stored as "A".
    auto e = AsSerialResolver(PackageHostResolver())->peekEntry("LOADED.example");
    EXPECT_EQ(e.ip, "203.0.113.50");
    EXPECT_EQ(e.source, "A");
    EXPECT_EQ(clock.pending(), 0u);  // loading schedules no save
}

}  // namespace
}  // namespace ovrin::dns
