/*
 * Checks the app log. Each AppLogf call appends one whole line, the date and time followed by the
 * formatted text, to the file set by setAppLogPath, and nothing is written while the path is
 * empty. A file that has reached kLogSizeLimit is emptied before the next line. openLogAppend
 * retries an open once, and only when isLogAccessDenied matches the failure; prepareCoreLog
 * creates and limits the core's log by the same size rule. Each fixture test points the path at a
 * fresh temp file and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/app_log.h"
#include "base/strings.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovrin::core {
namespace {

class AppLog : public ::testing::Test {
protected:
    void SetUp() override { setAppLogPath(dir.join("app.log")); }
    void TearDown() override { setAppLogPath(""); }
    std::string logText() { return ReadFileText(dir.join("app.log")).value_or(""); }
    testing::TempDir dir;
};

TEST_F(AppLog, LineFormat) {
    // A milliseconds argument to %s prints with its unit, here 37ms.
    AppLogf("startup NewApp %s", std::chrono::milliseconds(37));
    std::string text = logText();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} startup NewApp 37ms\n)")))
        << text;
}

TEST_F(AppLog, EmptyPathWritesNothing) {
    setAppLogPath("");
    AppLogf("lost");
    EXPECT_FALSE(IsRegularFile(dir.join("app.log")));
}

// A file of exactly kLogSizeLimit bytes is emptied before the line is written; one byte less is
// kept and appended to.
TEST_F(AppLog, TruncatesAtTheLimitOnly) {
    struct Case {
        int64_t size;
        bool emptied;
    } cases[] = {{kLogSizeLimit, true}, {kLogSizeLimit - 1, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileText(dir.join("app.log"), std::string(static_cast<size_t>(c.size), 'x')));
        AppLogf("next");
        auto size = std::filesystem::file_size(PathFromUtf8(dir.join("app.log")));
        if (c.emptied) {
            // 25 bytes is one line: 19 for the date and time, a space, "next" and a newline.
            EXPECT_EQ(size, 25u) << c.size;  // just the new line
        } else {
            EXPECT_EQ(size, static_cast<uintmax_t>(c.size) + 25) << c.size;
        }
    }
}

// 4 threads of 50 lines each give 200 lines; a write split into another thread's line would break
// either the full-line match or the count.
TEST_F(AppLog, LinesFromThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) AppLogf("thread %d line %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::string text = logText();
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} thread \d line \d+)");
    size_t count = 0;
    for (const auto& l : Split(text, '\n')) {
        if (l.empty()) continue;
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++count;
    }
    EXPECT_EQ(count, 200u);
}

#ifndef _WIN32
// A read-only log must still take new lines: "fresh" is present afterwards and "old" is gone.
TEST_F(AppLog, UnwritableFileIsReplaced) {
    if (::geteuid() == 0) {
        // root ignores file modes; use a file the process cannot open as
        // a stand-in: the access-denied test of the text rule below covers it.
        GTEST_SKIP() << "root may write any file";
    }
    ASSERT_TRUE(WriteFileText(dir.join("app.log"), "old\n"));
    ::chmod(dir.join("app.log").c_str(), 0444);
    AppLogf("fresh");
    EXPECT_NE(logText().find("fresh"), std::string::npos);
    EXPECT_EQ(logText().find("old"), std::string::npos);
}
#endif

TEST(OpenLogAppend, AccessDeniedFileIsDeletedAndReopened) {
    testing::TempDir dir;
    std::string path = dir.join("app.log");
    ASSERT_TRUE(WriteFileText(path, "old\n"));
    int calls = 0;
    // The first open is refused as for a file left by an administrator run.
    AppendOpener open = [&](const std::string& p, int& err) -> FILE* {
        if (++calls == 1) {
            err = EACCES;
            return nullptr;
        }
        return openAppendRaw(p, err);
    };
    FILE* f = openLogAppend(path, open);
    ASSERT_NE(f, nullptr);
    std::fputs("fresh\n", f);
    std::fclose(f);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ReadFileText(path).value(), "fresh\n");

    // Other failures are not retried.
    calls = 0;
    // ENOENT is not access denial: there is one call, nullptr comes back, and the existing file is
    // left in place.
    AppendOpener missing = [&](const std::string&, int& err) -> FILE* {
        ++calls;
        err = ENOENT;
        return nullptr;
    };
    EXPECT_EQ(openLogAppend(path, missing), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(IsRegularFile(path));
}

// Denial is recognised from errno EACCES or, with errno 0, from the message text in any letter
// case.
TEST(IsLogAccessDenied, Rules) {
    EXPECT_TRUE(isLogAccessDenied(EACCES, ""));
    EXPECT_TRUE(isLogAccessDenied(0, "open app.log: Access is denied."));
    EXPECT_TRUE(isLogAccessDenied(0, "open: PERMISSION DENIED"));
    EXPECT_FALSE(isLogAccessDenied(ENOENT, "no such file"));
}

// A missing file is created, one of kLogSizeLimit bytes is emptied, and an empty path does
// nothing.
TEST(PrepareCoreLog, CreatesAndLimits) {
    testing::TempDir dir;
    std::string path = dir.join("core.log");
    prepareCoreLog(path);
    EXPECT_TRUE(IsRegularFile(path));
    ASSERT_TRUE(WriteFileText(path, std::string(static_cast<size_t>(kLogSizeLimit), 'x')));
    prepareCoreLog(path);
    EXPECT_EQ(std::filesystem::file_size(PathFromUtf8(path)), 0u);
    prepareCoreLog("");  // nothing to do
}

}  // namespace
}  // namespace ovrin::core
