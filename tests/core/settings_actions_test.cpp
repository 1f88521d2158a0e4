// The settings dialog's actions that live in the core: the browser chosen
// for the shortcut buttons and the software-update check.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/browser.h"
#include "core/update_check.h"
#include "locale/locale.h"

namespace ovrin::core {
namespace {

TEST(PreferredBrowsers, EveryChromeBeforeEveryEdgeEachPathOnce) {
    // ProgramFiles names the ProgramW6432 folder again, padded with spaces and in upper case, so
    // the lookup must trim and compare without case.
    std::map<std::string, std::string> env = {
        {"ProgramW6432", "C:\\Program Files"},
        {"ProgramFiles", " C:\\PROGRAM FILES\\ "},  // the same folder again, in another case
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"LocalAppData", "C:\\Users\\u\\AppData\\Local"},
    };
    // Both spellings of the chrome.exe path count as installed, yet only the first spelling may
    // appear in the result.
    std::set<std::string> installed = {
        "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
        "C:\\PROGRAM FILES\\Google\\Chrome\\Application\\chrome.exe",
        "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
        "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    };
    // A variable that is not set reads as an empty string.
    auto lookup = [&](const char* name) { return env.count(name) ? env[name] : std::string(); };
    auto exists = [&](const std::string& p) { return installed.count(p) > 0; };
    // The expected result lists the chrome.exe from ProgramW6432, then the one under LocalAppData,
    // then the msedge.exe under ProgramFiles(x86). The upper-case duplicate is dropped, and paths
    // that do not exist are never listed.
    EXPECT_EQ(preferredBrowserExes(lookup, exists), (std::vector<std::string>{
                                                         "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                                         "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                                                         "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                                     }));
}

TEST(PreferredBrowsers, NoneInstalledOrNoFoldersKnown) {
    auto some = [](const char*) { return std::string("C:\\Program Files"); };
    auto none = [](const char*) { return std::string("  "); };
    auto nothing = [](const std::string&) { return false; };
    int asked = 0;
    auto count = [&](const std::string&) {
        ++asked;
        return true;
    };
    // Known folders that hold no browser give an empty list.
    EXPECT_TRUE(preferredBrowserExes(some, nothing).empty());
    // A variable that is only spaces counts as unset, so the existence check is never called.
    EXPECT_TRUE(preferredBrowserExes(none, count).empty());
    EXPECT_EQ(asked, 0) << "a blank variable names no folder";
}

TEST(UpdateCheck, ReportsTheFirstStepThenThatThereIsNoInAppUpdate) {
    std::vector<std::string> events;
    // Both callbacks have already run when BeginUpdateCheck returns, since the events are checked
    // straight after. The step is rendered through FormatUpdateProgress.
    BeginUpdateCheck([&](int step) { events.push_back(FormatUpdateProgress(step)); },
                     [&](const Error& err) { events.push_back("error: " + err.message()); });
    // locale::tr picks between the English and Chinese text, so the expected strings follow the
    // current locale.
    EXPECT_EQ(events, (std::vector<std::string>{
                          locale::tr("Checking for updates…", "正在检查更新…"),
                          "error: " + locale::tr("OvrinWin7 has no in-app update. Replace the green zip manually.",
                                                 "OvrinWin7 暂无应用内更新，请手动替换绿色包。"),
                      }));
}

}  // namespace
}  // namespace ovrin::core
