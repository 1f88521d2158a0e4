// A started child holds its own standard handles and nothing else of ours: a
// pipe end we happen to hold as inheritable must close when we close it, not
// stay open for as long as the child lives (a reader would wait for ever).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "base/fileio.h"
#include "session/child_process.h"
#include "temp_dir.h"
#include "test_processes.h"

namespace ovrin::session {
namespace {

#ifdef _WIN32
struct StrayPipe {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    StrayPipe() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        CreatePipe(&readEnd, &writeEnd, &sa, 0);
    }
    ~StrayPipe() {
        CloseHandle(readEnd);
        if (writeEnd) CloseHandle(writeEnd);
    }
    bool ok() const { return readEnd && writeEnd; }
    void closeWriteEnd() {
        CloseHandle(writeEnd);
        writeEnd = nullptr;
    }
    bool writerGone() const {
        DWORD available = 0;
        return !PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
    }
};
#else
struct StrayPipe {
    int fds[2] = {-1, -1};
    StrayPipe() { (void)::pipe(fds); }  // without close-on-exec, like any careless descriptor
    ~StrayPipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    bool ok() const { return fds[0] >= 0 && fds[1] >= 0; }
    void closeWriteEnd() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    bool writerGone() const {
        pollfd p{fds[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
};
#endif

TEST(ChildProcess, InheritsOnlyItsStandardHandles) {
    StrayPipe stray;
    ASSERT_TRUE(stray.ok());
    auto child = StartChild({testing::testChildPath(), {"block"}, ""});
    ASSERT_TRUE(child) << child.error().message();
    stray.closeWriteEnd();
    EXPECT_TRUE(stray.writerGone());
    ASSERT_TRUE((*child)->terminate());
    EXPECT_TRUE((*child)->waitExit());
}

// Standard output and error come through the one pipe, which ends when the
// child does: a single reader sees both and then the end.
TEST(ChildProcess, OutputAndErrorShareOnePipeThatEndsWithTheChild) {
    ovrin::testing::TempDir dir;
    std::string config = dir / "config.json";
    ASSERT_TRUE(WriteFileText(config, "exit 7"));
    auto child = StartChild({testing::testChildPath(), {"run", "-c", config}, ""});
    ASSERT_TRUE(child) << child.error().message();
    std::string out;
    char buf[256];
    for (;;) {
        auto n = (*child)->read(buf, sizeof buf);
        ASSERT_TRUE(n) << n.error().message();
        if (*n == 0) break;
        out.append(buf, *n);
    }
    EXPECT_NE(out.find("args=run -c " + config), std::string::npos) << out;
    EXPECT_NE(out.find("core stderr line"), std::string::npos) << out;
    auto code = (*child)->waitExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
}

// With an output file the child appends both streams itself; there is no
// pipe to read. A file that cannot be opened says so, and nothing starts.
TEST(ChildProcess, AnOutputFileTakesBothStreamsAfterWhatItHeld) {
    ovrin::testing::TempDir dir;
    std::string config = dir / "config.json";
    std::string log = dir / "core.log";
    ASSERT_TRUE(WriteFileText(config, "exit 5"));
    ASSERT_TRUE(WriteFileText(log, "earlier\n"));
    auto child = StartChild({testing::testChildPath(), {"run", "-c", config}, "", log});
    ASSERT_TRUE(child) << child.error().message();
    char buf[16];
    auto n = (*child)->read(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    auto code = (*child)->waitExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 5);
    EXPECT_TRUE((*child)->waitExitFor(std::chrono::milliseconds(0)));
    std::string text = ReadFileText(log).value_or("");
    EXPECT_TRUE(text.starts_with("earlier\n")) << text;
    EXPECT_NE(text.find("args=run -c " + config), std::string::npos) << text;
    EXPECT_NE(text.find("core stderr line"), std::string::npos) << text;

    auto refused = StartChild({testing::testChildPath(), {"exit"}, "", dir / "no-such-dir/core.log"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("open ")) << refused.error().message();
    EXPECT_NE(refused.error().as<ChildOutputOpenFailed>(), nullptr);
}

// A wait with a time limit gives up on a child that runs on, and sees the
// end once it is killed.
TEST(ChildProcess, ATimedWaitSeesTheEndOnlyWhenItCame) {
    auto child = StartChild({testing::testChildPath(), {"block"}, "", kNullDevice});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_FALSE((*child)->waitExitFor(std::chrono::milliseconds(0)));
    EXPECT_FALSE((*child)->waitExitFor(std::chrono::milliseconds(50)));
    ASSERT_TRUE((*child)->terminate());
    EXPECT_TRUE((*child)->waitExitFor(std::chrono::seconds(10)));
}

#ifdef _WIN32
// The core runs in the client's kill-on-close job, so it cannot outlive a
// client that dies without its teardown.
TEST(ChildProcess, RunsInAJobThatEndsWithUs) {
    auto child = StartChild({testing::testChildPath(), {"block"}, ""});
    ASSERT_TRUE(child) << child.error().message();
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>((*child)->pid()));
    ASSERT_NE(h, nullptr);
    BOOL inJob = FALSE;
    EXPECT_TRUE(IsProcessInJob(h, nullptr, &inJob));
    EXPECT_TRUE(inJob);
    CloseHandle(h);
    ASSERT_TRUE((*child)->terminate());
    EXPECT_TRUE((*child)->waitExit());
}
#endif

}  // namespace
}  // namespace ovrin::session
