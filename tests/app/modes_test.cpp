/*
 * Checks the entry-point helpers on their own: mode selection from arguments, Windows command-line
 * splitting against the shell, the secure random source, and the version text in the title and
 * About box. Each test builds its inputs in place and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/modes.h"
#include "core/version.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace ovrin::app {
namespace {

// Only the second argument picks a mode, compared case-sensitively, and later arguments are
// ignored. --proxy-watch needs a pid argument, else Desktop. A pid that is not wholly digits or is
// too large still gives ProxyWatch, but with pid 0.
TEST(ParseMode, FirstArgumentExactly) {
    struct Case {
        std::vector<std::string> args;
        ModeKind kind;
        int64_t pid;
    } cases[] = {
        {{"exe"}, ModeKind::Desktop, 0},
        {{"exe", "--version"}, ModeKind::Version, 0},
        {{"exe", "--VERSION"}, ModeKind::Desktop, 0},
        {{"exe", "--cleanup", "extra"}, ModeKind::Cleanup, 0},
        {{"exe", "--proxy-watch"}, ModeKind::Desktop, 0},
        {{"exe", "--proxy-watch", "4242"}, ModeKind::ProxyWatch, 4242},
        {{"exe", "--proxy-watch", "x"}, ModeKind::ProxyWatch, 0},
        {{"exe", "--proxy-watch", "12x"}, ModeKind::ProxyWatch, 0},
        {{"exe", "--proxy-watch", "2147483647"}, ModeKind::ProxyWatch, 2147483647},
        {{"exe", "--proxy-watch", "4294967297"}, ModeKind::ProxyWatch, 0},  // would wrap to pid 1
        {{"exe", "--proxy-watch", "99999999999999999999"}, ModeKind::ProxyWatch, 0},
        {{"exe", "somefile.png", "--version"}, ModeKind::Desktop, 0},
    };
    for (const auto& c : cases) {
        Mode m = parseMode(c.args);
        // The last argument labels a failing case.
        EXPECT_EQ(m.kind, c.kind) << c.args.back();
        EXPECT_EQ(m.watchPid, c.pid) << c.args.back();
    }
}

#ifdef _WIN32
// The client splits its wide command line through the C runtime; it must
// agree with the shell's splitting, whatever this test run was given.
TEST(CommandLine, SplitAsTheShellSplitsIt) {
    int n = 0;
    LPWSTR* want = CommandLineToArgvW(GetCommandLineW(), &n);
    ASSERT_NE(want, nullptr);
    std::vector<std::string> got = platform::CommandLineArgs(0, nullptr);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Passing -1 as the length makes the first call count the terminator too, so the string
        // gets len - 1 bytes and the second call writes the terminator into the string's own end
        // slot.
        int len = WideCharToMultiByte(CP_UTF8, 0, want[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, want[i], -1, utf8.data(), len, nullptr, nullptr);
        EXPECT_EQ(got[static_cast<size_t>(i)], utf8) << i;
    }
    LocalFree(want);
}
#endif

// The secure random source fills exactly what was asked, and two draws differ
// (a source that failed quietly would hand back zeros or the same bytes).
TEST(RandomBytes, FillsTheLengthAskedWithFreshBytes) {
    // Zero bytes must still succeed with an empty vector rather than fail.
    for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{4096}}) {
        auto bytes = platform::RandomBytes(n);
        ASSERT_TRUE(bytes.has_value()) << n;
        EXPECT_EQ(bytes->size(), n);
    }
    auto a = platform::RandomBytes(32), b = platform::RandomBytes(32);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, std::vector<uint8_t>(32, 0));
}

TEST(WindowTitle, VersionRules) {
    EXPECT_EQ(core::WindowTitle(), "OvrinWin7 4.7.0");
    EXPECT_EQ(core::WindowTitle(" 4.7.0\n"), "OvrinWin7 4.7.0");
    EXPECT_EQ(core::WindowTitle(""), "OvrinWin7");
    // A blank or "0" version is treated as no version, leaving the bare name.
    EXPECT_EQ(core::WindowTitle(" 0 "), "OvrinWin7");
}

// The built-in version wins once trimmed unless it is empty or "0"; only then is the reader
// called, and a failed or blank file gives "?".
TEST(AboutVersion, TheBuildsVersionElseTheVersionFileElseAQuestionMark) {
    struct Case {
        const char* built;
        Result<std::string> file;
        const char* want;
        bool fileRead;
    } cases[] = {
        {" 4.7.0 ", std::string("9.9"), "4.7.0", false},
        {"0", std::string(" 5.1.2\r\n"), "5.1.2", true},
        {"", std::string("5.1.2"), "5.1.2", true},
        {"0", Fail("open VERSION: not found"), "?", true},
        {" ", std::string(" \n"), "?", true},
    };
    for (const auto& c : cases) {
        bool read = false;
        std::string got = core::AboutVersion(c.built, [&] {
            read = true;
            return c.file;
        });
        EXPECT_EQ(got, c.want) << "built '" << c.built << "'";
        EXPECT_EQ(read, c.fileRead) << "built '" << c.built << "'";
    }
}

}  // namespace
}  // namespace ovrin::app
