/*
 * Unit tests for the base library: error wrapping and payloads, formatting, duration text, string
 * parsing, UTF conversion, JSON quoting, atomic file writes, and timers on a manual and the system
 * clock. The FileIO fixture gives each of its tests its own temporary directory, removed before
 * and after the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/json_text.h"
#include "base/strings.h"
#include "base/timer.h"
#include "base/utf.h"

namespace ovrin {
namespace {

TEST(Error, WrapKeepsIdentityOfCause) {
    static const Error sentinel = Error::New("selected node dns unavailable");
    // %w keeps a link to the cause, so is() walks the chain by identity.
    Error wrapped = Errorf("build config: %w", sentinel);
    Error twice = Errorf("connect: %w", wrapped);
    EXPECT_EQ(twice.message(), "connect: build config: selected node dns unavailable");
    EXPECT_TRUE(twice.is(sentinel));
    // Same text, different value: identity, not text, decides.
    EXPECT_FALSE(Error::New("selected node dns unavailable").is(sentinel));
    // %v formats the message but does not wrap.
    EXPECT_FALSE(Errorf("x: %v", sentinel).is(sentinel));
}

struct PortPayload {
    int port;
};

TEST(Error, PayloadFoundThroughWraps) {
    Error inner = Error::WithPayload("port busy", PortPayload{7890});
    Error outer = Errorf("connect: %w", inner);
    // as<T> searches the wrapped chain for a payload of that type and yields null when none
    // carries one.
    ASSERT_NE(outer.as<PortPayload>(), nullptr);
    EXPECT_EQ(outer.as<PortPayload>()->port, 7890);
    EXPECT_EQ(Error::New("x").as<PortPayload>(), nullptr);
}

// A verb without an argument is printed as %!s(MISSING) instead of failing, and durations use the
// same compact text as FormatDuration.
TEST(Format, Verbs) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {Format("a %s b %d", std::string("x"), 42), "a x b 42"},
        {Format("%q", "a\"b\n"), "\"a\\\"b\\n\""},
        {Format("100%%"), "100%"},
        {Format("%v", Error::New("boom")), "boom"},
        {Format("missing %s"), "missing %!s(MISSING)"},
        {Format("%s", true), "true"},
        {Format("took %s", std::chrono::milliseconds(1204)), "took 1.204s"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Below a second the unit shrinks to ms or smaller. From a second on, whole minutes and hours are
// split off and zero parts are kept: 123500ms is 2 min plus 3.5 s, giving 2m3.5s. RoundToMillis
// turns 1234567us into 1.235s.
TEST(Duration, CompactForm) {
    struct Case {
        Duration d;
        const char* want;
    } cases[] = {
        {0ns, "0s"},
        {250ms, "250ms"},
        {1204ms, "1.204s"},
        {123500ms, "2m3.5s"},
        {3600s, "1h0m0s"},
        {37ms, "37ms"},
        {1500ns, "1.5\xC2\xB5s"},
        {-2s, "-2s"},
        {RoundToMillis(1234567us), "1.235s"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.want;
}

TEST(Strings, TrimAndFold) {
    EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
    EXPECT_EQ(TrimSpace("\xE3\x80\x80x\xC2\xA0"), "x");
    EXPECT_EQ(TrimSpace(""), "");
    EXPECT_TRUE(EqualFoldASCII("Rule", "rULE"));
    EXPECT_FALSE(EqualFoldASCII("rule", "rules"));
    // Split keeps the empty field between adjacent separators.
    EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
}

// At most one leading sign, leading zeros allowed, no spaces or hex, and one past INT64_MAX is
// rejected rather than wrapped.
TEST(Strings, ParseDecimalTakesOnlyAWholeSignedNumber) {
    const struct {
        const char* text;
        std::optional<int64_t> want;
    } cases[] = {
        {"0", 0}, {"+7", 7}, {"-3", -3}, {"007", 7}, {"9223372036854775807", INT64_MAX},
        {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}, {"+-1", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1a", std::nullopt}, {"0x10", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.want) << '"' << c.text << '"';
}

// Ports run from 1 to 65535, digits only. 4294967297 is 2^32 + 1, which would wrap to 1 in 16
// bits, so the case checks that rejection beats truncation.
TEST(Strings, ParsePortTakesOnlyDigitsInRange) {
    const struct {
        const char* text;
        std::optional<uint16_t> want;
    } cases[] = {
        {"1", 1}, {"7890", 7890}, {"65535", 65535}, {"00080", 80},
        {"0", std::nullopt}, {"65536", std::nullopt}, {"99999999999", std::nullopt}, {"4294967297", std::nullopt},
        {"", std::nullopt}, {"+80", std::nullopt}, {"-1", std::nullopt}, {" 80", std::nullopt}, {"80a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParsePort(c.text), c.want) << '"' << c.text << '"';
}

TEST(Strings, Base64AndLineBreaks) {
    // Standard alphabet with = padding: one input byte gives two characters plus ==, and two bytes
    // give three characters plus =.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"user:p@ss", "dXNlcjpwQHNz"}, {std::string_view("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Base64Encode(in), want) << in;
    EXPECT_TRUE(HasLineBreak("a\rb"));
    EXPECT_TRUE(HasLineBreak("\n"));
    // Only CR or LF count as line breaks; tabs do not.
    EXPECT_FALSE(HasLineBreak("a b\t"));
}

TEST(Utf, RoundTripAndInvalid) {
    std::string s = "A\xE4\xB8\xAD\xF0\x9F\x87\xA8";  // A, 中, a regional indicator
    std::u16string w = Utf8ToUtf16(s);
    // The last character lies outside the 16-bit range and needs a surrogate pair, so the count is
    // 1 + 1 + 2 units.
    EXPECT_EQ(w.size(), 4u);
    EXPECT_EQ(Utf16ToUtf8(w), s);
    // Bad input in either direction becomes the replacement character rather than an error.
    EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(JSONQuote, EscapesLikeTheStateFiles) {
    EXPECT_EQ(JSONQuote("<local>;a&b"), "\"\\u003clocal\\u003e;a\\u0026b\"");
    EXPECT_EQ(JSONQuote("q\"\\\n\x01"), "\"q\\\"\\\\\\n\\u0001\"");
    EXPECT_EQ(JSONQuote("\xE4\xB8\xAD"), "\"\xE4\xB8\xAD\"");
    EXPECT_EQ(JSONQuote("\xFF"), "\"\\ufffd\"");
    EXPECT_EQ(JSONQuote("\xE2\x80\xA8"), "\"\\u2028\"");
}

class FileIO : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and the test name keep runs and tests from sharing a directory.
        dir_ = PathToUtf8(std::filesystem::temp_directory_path() /
                          ("ovrin-fileio-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(PathFromUtf8(dir_));
    }
    void TearDown() override { std::filesystem::remove_all(PathFromUtf8(dir_)); }
    std::string dir_;
};

TEST_F(FileIO, AtomicWriteCreatesParentsAndReplaces) {
    std::string path = JoinPath(JoinPath(dir_, "sub"), "f.json");
    ASSERT_TRUE(atomicWriteFile(path, "one"));
    ASSERT_TRUE(atomicWriteFile(path, "two"));
    EXPECT_EQ(ReadFileText(path).value(), "two");
    EXPECT_FALSE(IsRegularFile(path + ".tmp"));
}

// A directory at the target makes the replace step fail. The error carries the rename prefix
// whatever the path, and no temporary file remains.
TEST_F(FileIO, AtomicWriteOverDirectoryFailsWithRenameText) {
    std::string path = JoinPath(dir_, "target");
    ASSERT_TRUE(MakeDirs(JoinPath(path, "inner")));
    auto st = atomicWriteFile(path, "x");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("rename active config: ")) << st.error().message();
    EXPECT_FALSE(IsRegularFile(path + ".tmp"));
}

TEST_F(FileIO, MissingFileIsRecognisable) {
    auto r = ReadFileText(JoinPath(dir_, "nope"));
    ASSERT_FALSE(r);
    // Matched by identity, so callers can tell a missing file from other read failures.
    EXPECT_TRUE(r.error().is(ErrFileNotFound()));
}

// On the manual clock, timers fire only inside advance. Armed at 0 for 400ms, a reset at 300 moves
// it to 700, so nothing happens at 600 and it runs once at 700; stop after a reset disarms it.
TEST(Timer, CoalescesResetsOnManualClock) {
    ManualClock clock;
    int fired = 0;
    OneShotTimer timer(400ms, [&] { ++fired; }, clock);
    timer.reset();
    clock.advance(300ms);
    timer.reset();  // restarts the 400 ms
    clock.advance(300ms);
    EXPECT_EQ(fired, 0);
    clock.advance(100ms);
    EXPECT_EQ(fired, 1);
    timer.reset();
    timer.stop();
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.armed());
}

TEST(Timer, FiresOnSystemClock) {
    std::atomic<int> fired{0};
    OneShotTimer timer(1ms, [&] { ++fired; });
    timer.reset();
    for (int i = 0; i < 2000 && fired == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(fired, 1);
}

// The system clock's thread ends when nothing is armed and the next timer
// starts another: timers armed on both sides of that end, from several
// threads at once, each run exactly once, one at a time.
TEST(SystemClock, TimersRunAcrossTheEndOfItsIdleThread) {
    Clock& clock = Clock::System();
    std::atomic<int> fired{0}, running{0}, overlaps{0};
    auto armSome = [&] {
        std::vector<std::thread> armers;
        for (int t = 0; t < 4; ++t) {
            armers.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    // Delays of 0 to 2 ms make many timers due together; 4 threads times 25 gives
                    // 100 per round.
                    clock.schedule(std::chrono::milliseconds((t + i) % 3), [&] {
                        // A nonzero count on entry means another callback is still running.
                        if (running.fetch_add(1) != 0) ++overlaps;
                        ++fired;
                        running.fetch_sub(1);
                    });
                }
            });
        }
        for (auto& a : armers) a.join();
    };
    auto waitFired = [&](int n) {
        for (int i = 0; i < 5000 && fired < n; ++i) std::this_thread::sleep_for(1ms);
        return fired.load();
    };
    armSome();
    EXPECT_EQ(waitFired(100), 100);
    std::this_thread::sleep_for(1500ms);  // past the idle thread's end
    armSome();
    EXPECT_EQ(waitFired(200), 200);
    EXPECT_EQ(overlaps, 0);
    // A cancelled timer never runs, whichever thread would have run it.
    auto id = clock.schedule(1h, [&] { ++fired; });
    // The second cancel fails because the timer is already gone.
    EXPECT_TRUE(clock.cancel(id));
    EXPECT_FALSE(clock.cancel(id));
}

}  // namespace
}  // namespace ovrin
