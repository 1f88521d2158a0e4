// The hidden window that tells resumes where the newer registration is
// missing (Windows 7). Wine never sleeps, so the test sends the broadcasts.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "base/log_sink.h"
#include "session/resume_watch.h"

namespace ovrin::session {
namespace {

HWND resumeWindow() { return FindWindowW(kResumeWindowClass, nullptr); }

TEST(ResumeWatch, TheHiddenWindowTellsResumesAndNothingElse) {
    SetLogSink([](std::string_view line) { std::printf("log: %.*s\n", int(line.size()), line.data()); });
    std::atomic<int> resumes{0};
    auto stop = WatchResumeEvents([&] { ++resumes; }, ResumeSource::PowerBroadcastWindow);
    HWND window = resumeWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetParent(window), nullptr);  // top-level: message-only windows get no broadcasts

    // A second watch is the first one: no second window, no second callback.
    std::atomic<int> others{0};
    auto stopAgain = WatchResumeEvents([&] { ++others; }, ResumeSource::PowerBroadcastWindow);

    for (WPARAM event : {WPARAM(PBT_APMSUSPEND), WPARAM(PBT_APMRESUMEAUTOMATIC), WPARAM(PBT_APMRESUMESUSPEND),
                         WPARAM(PBT_APMPOWERSTATUSCHANGE), WPARAM(PBT_POWERSETTINGCHANGE)}) {
        DWORD_PTR result = 0;
        ASSERT_TRUE(SendMessageTimeoutW(window, WM_POWERBROADCAST, event, 0, SMTO_ABORTIFHUNG, 5000, &result));
        EXPECT_EQ(result, TRUE);
    }
    EXPECT_EQ(resumes, 2);
    EXPECT_EQ(others, 0);

    stopAgain();
    EXPECT_EQ(resumeWindow(), nullptr);
    stop();  // already stopped: nothing
    EXPECT_EQ(resumes, 2);

    // A later watch starts afresh.
    auto restarted = WatchResumeEvents([&] { ++others; }, ResumeSource::PowerBroadcastWindow);
    ASSERT_NE(resumeWindow(), nullptr);
    SendMessageW(resumeWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(others, 1);
    restarted();
}

TEST(ResumeWatch, ThePreferredSourceStartsAndStops) {
    auto stop = WatchResumeEvents([] {});
    stop();
    EXPECT_EQ(resumeWindow(), nullptr);
}

}  // namespace
}  // namespace ovrin::session
