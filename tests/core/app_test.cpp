/*
 * Tests App start-up and settings persistence in a temporary folder. It covers defaults on a fresh
 * start, normalising setters, save failures logged once per setter, and old settings rewritten at
 * the next save. Other cases load or reject a stored subscription, keep damaged prefs untouched,
 * read and write the session intent file, fail when the data folder cannot be made, and generate
 * the Clash API secret. The fixture creates one Paths per test lazily; every App in a test shares
 * it, and TearDown waits for its warm-up.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/app.h"
#include "core/app_log.h"
#include "core/session_intent.h"
#include "temp_dir.h"

namespace ovrin::core {
namespace {

const char* kProfile = R"({"outbounds":[{"type":"vless","tag":"hk-1","server":"1.2.3.4"},
                                          {"type":"trojan","tag":"jp-2","server":"5.6.7.8"}]})";

class AppTest : public ::testing::Test {
protected:
    // Waits up to 60 seconds for the warm-up, and clears the log path so later logging does not
    // target this test's soon-deleted folder.
    void TearDown() override {
        // Let the warm-up finish before its folders go away.
        if (paths_) (void)paths_->WaitWarm(std::chrono::seconds(60));
        setAppLogPath("");
    }
    // Created once and cached, so several apps in one test share the same folders and the same
    // warm-up to wait for.
    std::shared_ptr<Paths> paths() {
        // The second folder, dir/pd, is what NewAppWithPaths must be able to create; the failure
        // test blocks it with a file.
        if (!paths_) paths_ = Paths::ForFolders(dir.path(), (dir / "pd"));
        return paths_;
    }
    std::unique_ptr<App> newApp() {
        auto app = App::NewAppWithPaths(paths());
        EXPECT_TRUE(app) << app.error().message();
        // On failure the EXPECT records the error and the caller gets nullptr.
        return app ? std::move(*app) : nullptr;
    }
    // An empty string when no log file exists yet.
    std::string logText() { return ReadFileText(paths()->AppLogPath).value_or(""); }
    testing::TempDir dir;
    std::shared_ptr<Paths> paths_;
};

TEST_F(AppTest, FreshStartHasDefaultsAndWritesNoPrefs) {
    auto app = newApp();
    EXPECT_EQ(app->Mode(), "rule");
    EXPECT_TRUE(app->AutoConnectOnLaunch());
    EXPECT_FALSE(app->IPv6LeakProtection());
    EXPECT_FALSE(app->WantConnected());
    EXPECT_FALSE(app->Running());
    EXPECT_FALSE(app->HasSubscription());
    auto tags = app->ProxyTags();
    ASSERT_FALSE(tags);
    EXPECT_EQ(tags.error().message(), "no subscription");
    // Defaults come from memory only; a fresh start writes no settings file.
    EXPECT_FALSE(IsRegularFile(paths()->SettingsPath));
}

TEST_F(AppTest, SettersNormaliseAndSave) {
    auto app = newApp();
    // Mode is trimmed and lower-cased; "Rules" below also maps to "rule".
    app->SetMode("  GLOBAL ");
    EXPECT_EQ(app->Mode(), "global");
    app->SetNode("  hk-1 ");
    app->SetLastSubscriptionURL(" https://sub.example/x ");
    // loadSettings returns the settings and an optional error; no error here means the setters
    // wrote a readable file.
    auto saved = loadSettings(paths()->SettingsPath);
    EXPECT_FALSE(saved.second.has_value());
    EXPECT_EQ(saved.first.Mode, "global");
    EXPECT_EQ(saved.first.Node, "hk-1");
    EXPECT_EQ(saved.first.LastSubscriptionURL, "https://sub.example/x");
    app->SetMode("Rules");
    EXPECT_EQ(app->Mode(), "rule");
}

// A prefs.json that cannot be written (here a folder holds its name): each
// setter keeps its value in memory and logs one line.
TEST_F(AppTest, SetterThatCannotSaveLogsOneLine) {
    auto app = newApp();
    // A folder at the settings path makes every save fail.
    ASSERT_TRUE(MakeDirs(paths()->SettingsPath));
    app->SetMode("global");
    EXPECT_EQ(app->Mode(), "global");
    std::string log = logText();
    size_t first = log.find("save settings: ");
    ASSERT_NE(first, std::string::npos) << log;
    // Exactly one "save settings: " line after the first setter; the second setter must add
    // exactly one more.
    EXPECT_EQ(log.find("save settings: ", first + 1), std::string::npos) << log;
    app->SetAutoConnectOnLaunch(false);
    log = logText();
    size_t second = log.find("save settings: ", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_EQ(log.find("save settings: ", second + 1), std::string::npos) << log;
}

TEST_F(AppTest, LatencyZeroAndCaptureModeAreRewrittenAtNextSave) {
    ASSERT_TRUE(MakeDirs(paths()->DataDir));
    // A stored timeout of 0 and a capture_mode key; any later save writes the timeout as 10000 and
    // drops capture_mode.
    ASSERT_TRUE(WriteFileText(paths()->SettingsPath, R"({"latency_test_timeout_ms":0,"capture_mode":"tun"})"));
    auto app = newApp();
    app->SetAutoConnectOnLaunch(false);
    std::string text = ReadFileText(paths()->SettingsPath).value();
    EXPECT_NE(text.find("\"latency_test_timeout_ms\": 10000"), std::string::npos) << text;
    EXPECT_EQ(text.find("capture_mode"), std::string::npos) << text;
}

TEST_F(AppTest, StoredSubscriptionLoadsAndFixesMissingNode) {
    ASSERT_TRUE(MakeDirs(paths()->DataDir));
    // The saved node "gone" is not in the profile.
    ASSERT_TRUE(WriteFileText(paths()->SettingsPath, R"({"node":"gone"})"));
    // The stored profile is padded with whitespace and still loads.
    ASSERT_TRUE(atomicWriteFile(paths()->SubscriptionStorePath(), std::string("  ") + kProfile + "\n"));
    auto app = newApp();
    EXPECT_TRUE(app->HasSubscription());
    EXPECT_EQ(app->ProxyTags().value(), (std::vector<std::string>{"hk-1", "jp-2"}));
    EXPECT_EQ(app->Node(), "hk-1");
    // The replacement is not saved at start.
    EXPECT_NE(ReadFileText(paths()->SettingsPath).value().find("gone"), std::string::npos);
}

TEST_F(AppTest, InvalidStoredSubscriptionIsLoggedAndKept) {
    struct Case {
        const char* text;
        const char* logPart;
    } cases[] = {
        {"{broken", "load subscription: stored subscription invalid: "},
        {R"({"outbounds":[{"type":"selector","tag":"s"}]})", "load subscription: stored subscription has no usable proxy nodes"},
    };
    // Each case stores a bad profile. The app then starts without a subscription, logs the reason
    // and leaves the file byte for byte as written.
    for (const auto& c : cases) {
        ASSERT_TRUE(atomicWriteFile(paths()->SubscriptionStorePath(), c.text));
        auto app = newApp();
        EXPECT_FALSE(app->HasSubscription());
        EXPECT_NE(logText().find(c.logPart), std::string::npos) << logText();
        EXPECT_EQ(ReadFileText(paths()->SubscriptionStorePath()).value(), c.text);
    }
}

TEST_F(AppTest, DamagedPrefsLogsOnceAndKeepsFile) {
    ASSERT_TRUE(MakeDirs(paths()->DataDir));
    ASSERT_TRUE(WriteFileText(paths()->SettingsPath, "{not json"));
    auto app = newApp();
    EXPECT_EQ(app->Mode(), "rule");
    std::string log = logText();
    size_t first = log.find("load settings: ");
    ASSERT_NE(first, std::string::npos) << log;
    // The damaged file is reported once, and the app falls back to the default mode.
    EXPECT_EQ(log.find("load settings: ", first + 1), std::string::npos);
    EXPECT_EQ(ReadFileText(paths()->SettingsPath).value(), "{not json");
}

TEST_F(AppTest, SessionIntentFile) {
    ASSERT_TRUE(writeSessionIntent(paths()->DataDir, true));
    EXPECT_EQ(ReadFileText(paths()->SessionIntentPath()).value(), R"({"want_connected":true})");
    EXPECT_TRUE(newApp()->WantConnected());
    ASSERT_TRUE(writeSessionIntent(paths()->DataDir, false));
    EXPECT_EQ(ReadFileText(paths()->SessionIntentPath()).value(), R"({"want_connected":false})");

    // Set here so the parse errors below land in the log that logText reads, since
    // readSessionIntent is called without a new App.
    setAppLogPath(paths()->AppLogPath);
    // Malformed JSON, a non-object and a non-boolean value: each reads as false and the file is
    // left as written.
    for (const char* bad : {"{", "[true]", R"({"want_connected":"yes"})"}) {
        ASSERT_TRUE(WriteFileText(paths()->SessionIntentPath(), bad));
        EXPECT_FALSE(readSessionIntent(paths()->DataDir)) << bad;
        EXPECT_EQ(ReadFileText(paths()->SessionIntentPath()).value(), bad);
    }
    EXPECT_NE(logText().find("session intent parse: "), std::string::npos);
    // With an empty folder the read gives false and the write still reports success.
    EXPECT_FALSE(readSessionIntent(""));
    EXPECT_TRUE(writeSessionIntent("", true));
}

TEST_F(AppTest, NewAppFailsWhenDataDirCannotBeMade) {
    // A file where the data folder should go makes start-up fail.
    ASSERT_TRUE(WriteFileText((dir / "pd"), "a file where a folder belongs"));
    EXPECT_FALSE(App::NewAppWithPaths(paths()));
}

TEST(ClashSecret, RandomHex) {
    auto a = newClashAPISecret();
    auto b = newClashAPISecret();
    ASSERT_TRUE(a && b);
    // Each secret is 32 lower-case hex characters; two calls must differ.
    std::regex hex("[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(*a, hex)) << *a;
    EXPECT_TRUE(std::regex_match(*b, hex)) << *b;
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace ovrin::core
