/*
 * Checks the system proxy logic without the platform store: the bypass list and the test for our
 * server as plain functions, then set, read-back and cleanup run against an in-memory store.
 * MemoryStore hands out Key objects that write straight into its two maps, so every key opened
 * from one store sees the same values. Its announceChange counts each call and then runs a hook,
 * which lets a test play another program that changes a value after the write but before
 * setSystemProxyIn reads it back. A set name can also be made to fail on write.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/log_sink.h"
#include "base/strings.h"
#include "session/system_proxy.h"
#include "session/system_proxy_store.h"

namespace ovrin::session {
namespace {

// In the cases, global mode is matched after trimming and without regard to case, and it gives
// kLocalProxyBypass whatever the user list holds. Rule mode trims the user list, and falls back to
// the default when the list is blank or is just the three local entries. An empty mode passes the
// user list through unchanged.
TEST(SystemProxy, EffectiveProxyBypass) {
    struct Case {
        const char* mode;
        const char* user;
        std::string want;
    } cases[] = {
        {"global", "*.example.com", std::string(kLocalProxyBypass)},
        {"  GLOBAL ", "", std::string(kLocalProxyBypass)},
        {"rule", "  *.example.com;10.*  ", "*.example.com;10.*"},
        {"rule", "", DefaultProxyBypass()},
        {"rule", "   ", DefaultProxyBypass()},
        {"rule", "localhost;127.0.0.1;<local>", DefaultProxyBypass()},
        {"", "x.test", "x.test"},
    };
    for (const auto& c : cases) EXPECT_EQ(EffectiveProxyBypass(c.mode, c.user), c.want) << c.mode << "/" << c.user;
}

// The default list is split on ';' and must hold exactly 28 entries: the three local ones first,
// then the listed domains at fixed places. No entry may contain a space.
TEST(SystemProxy, DefaultBypassHasItsEntriesInOrder) {
    auto entries = Split(DefaultProxyBypass(), ';');
    ASSERT_EQ(entries.size(), 28u);
    EXPECT_EQ(entries[0], "localhost");
    EXPECT_EQ(entries[1], "127.0.0.1");
    EXPECT_EQ(entries[2], "<local>");
    EXPECT_EQ(entries[3], "baidu.com");
    EXPECT_EQ(entries[4], "*.baidu.com");
    EXPECT_EQ(entries[11], "*.qq.com");
    EXPECT_EQ(entries[27], "anydesk.com");
    for (const auto& e : entries) EXPECT_EQ(e.find(' '), std::string::npos) << e;
}

// The cases show that matching ignores case and spaces around ':' and '='. A per-protocol list
// counts as ours when it names our address. Because the match is by containment, a port that only
// begins with 7890 still counts, while another port, another host or an empty string does not.
TEST(SystemProxy, IsOurProxyServer) {
    struct Case {
        const char* server;
        bool ours;
    } cases[] = {
        {"127.0.0.1:7890", true},
        {"  127.0.0.1:7890  ", true},
        {"HTTP = 127.0.0.1:7890 ; HTTPS = 127.0.0.1:7890 ; SOCKS = 127.0.0.1:7890", true},
        {"LocalHost:7890", true},
        {"localhost : 7890", true},
        {"127.0.0.1:78901", true},  // a containment test, as the product has always done
        {"127.0.0.1:7891", false},
        {"localhost:8080", false},
        {"10.0.0.1:7890", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOurProxyServer(c.server), c.ours) << c.server;
}

// An in-memory key whose values another "program" may change between the
// write and the read-back.
class MemoryStore : public SystemProxyStore {
public:
    // Named values of the key, kept apart by type as the key interface keeps them.
    std::map<std::string, std::string> strings;
    std::map<std::string, uint32_t> dwords;
    // Runs inside each announceChange, after the count goes up.
    std::function<void(MemoryStore&)> afterAnnounce;
    int announcements = 0;
    // When set, both setDWORD and setString fail with this error for the value named failName.
    // Other names are still written.
    std::optional<Error> failSet;  // fails every write of this name
    std::string failName;

    class Key : public InternetSettingsKey {
    public:
        explicit Key(MemoryStore& s) : s_(s) {}
        Status setDWORD(std::string_view name, uint32_t v) override {
            if (s_.failSet && name == s_.failName) return Fail(*s_.failSet);
            s_.dwords[std::string(name)] = v;
            return {};
        }
        Status setString(std::string_view name, std::string_view v) override {
            if (s_.failSet && name == s_.failName) return Fail(*s_.failSet);
            s_.strings[std::string(name)] = std::string(v);
            return {};
        }
        Status deleteValue(std::string_view name) override {
            // Only string values can be deleted here. A missing name fails with ErrValueNotFound,
            // as the platform store is expected to.
            if (!s_.strings.erase(std::string(name))) return Fail(ErrValueNotFound());
            return {};
        }
        Result<uint32_t> getDWORD(std::string_view name) override {
            auto it = s_.dwords.find(std::string(name));
            if (it == s_.dwords.end()) return Fail(ErrValueNotFound());
            return it->second;
        }
        Result<std::string> getString(std::string_view name) override {
            auto it = s_.strings.find(std::string(name));
            if (it == s_.strings.end()) return Fail(ErrValueNotFound());
            return it->second;
        }

    private:
        MemoryStore& s_;
    };

    // The flag is ignored: every key, however opened, writes to this one store.
    Result<std::unique_ptr<InternetSettingsKey>> open(bool) override {
        return std::unique_ptr<InternetSettingsKey>(new Key(*this));
    }
    Status announceChange() override {
        ++announcements;
        if (afterAnnounce) afterAnnounce(*this);
        return {};
    }
};

// Enabling turns AutoDetect off, sets the flag, server and bypass, and deletes AutoConfigURL, so
// no PAC script or autodetection competes with the manual proxy.
TEST(SystemProxyLogic, EnableWritesValuesAndDisableOnlyClearsTheFlag) {
    MemoryStore store;
    store.strings["AutoConfigURL"] = "http://wpad/proxy.pac";
    store.dwords["AutoDetect"] = 1;
    ASSERT_TRUE(setSystemProxyIn(store, true, kProxyServer, "a.test;b.test"));
    EXPECT_EQ(store.dwords["AutoDetect"], 0u);
    EXPECT_EQ(store.dwords["ProxyEnable"], 1u);
    EXPECT_EQ(store.strings["ProxyServer"], "127.0.0.1:7890");
    EXPECT_EQ(store.strings["ProxyOverride"], "a.test;b.test");
    EXPECT_FALSE(store.strings.contains("AutoConfigURL"));

    // An empty bypass leaves the old list.
    ASSERT_TRUE(setSystemProxyIn(store, true, kProxyServer, ""));
    // The second set had an empty bypass, so the earlier list must still be there.
    EXPECT_EQ(store.strings["ProxyOverride"], "a.test;b.test");

    ASSERT_TRUE(setSystemProxyIn(store, false, "", ""));
    // Disabling clears only ProxyEnable, so the server value stays for a later read.
    EXPECT_EQ(store.dwords["ProxyEnable"], 0u);
    EXPECT_EQ(store.strings["ProxyServer"], "127.0.0.1:7890");
    // One announcement for each of the three sets, whether it enabled or disabled.
    EXPECT_EQ(store.announcements, 3);

    // Disabled: the cleanup leaves it alone.
    cleanupStaleSystemProxyIn(store);
    EXPECT_EQ(store.dwords["ProxyEnable"], 0u);
    // Still three: a cleanup that finds the proxy disabled neither writes nor announces.
    EXPECT_EQ(store.announcements, 3);
}

// The hook replaces the server after the write, so the read-back differs, and the error quotes
// both the wanted and the found values.
TEST(SystemProxyLogic, ReadBackNamesBothServersWhenAnotherProgramWins) {
    MemoryStore store;
    store.afterAnnounce = [](MemoryStore& s) { s.strings["ProxyServer"] = "127.0.0.1:10809"; };
    auto st = setSystemProxyIn(store, true, kProxyServer, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "verify system proxy after set: want enable=1 server=\"127.0.0.1:7890\", got enable=1 "
              "server=\"127.0.0.1:10809\"");
}

// ProxyEnable vanishes before the read-back. The error keeps ErrValueNotFound as its cause, so
// is() matches through the added prefix.
TEST(SystemProxyLogic, ReadBackFailureIsWrapped) {
    MemoryStore store;
    store.afterAnnounce = [](MemoryStore& s) { s.dwords.erase("ProxyEnable"); };
    auto st = setSystemProxyIn(store, true, kProxyServer, "");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrValueNotFound()));
    EXPECT_TRUE(st.error().message().starts_with("verify system proxy after set: "));
}

// The writes run in a fixed order: ProxyEnable before ProxyServer, ProxyOverride after it. The
// first failure returns at once, leaving earlier values written and later ones unwritten, and no
// announcement is made.
TEST(SystemProxyLogic, FirstFailingWriteStopsAndKeepsEarlierWrites) {
    MemoryStore store;
    store.failSet = Error::New("access denied");
    store.failName = "ProxyServer";
    auto st = setSystemProxyIn(store, true, kProxyServer, "x");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(*store.failSet));
    EXPECT_EQ(store.dwords["ProxyEnable"], 1u);
    EXPECT_FALSE(store.strings.contains("ProxyOverride"));
    EXPECT_EQ(store.announcements, 0);
}

// An empty store reads as disabled with an empty server, not as an error. A flag without a server
// reads as enabled with an empty server.
TEST(SystemProxyLogic, GetTreatsMissingValuesAsDisabled) {
    MemoryStore store;
    auto state = getSystemProxyFrom(store);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->enabled);
    EXPECT_EQ(state->server, "");
    store.dwords["ProxyEnable"] = 1;
    state = getSystemProxyFrom(store);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->enabled);
    EXPECT_EQ(state->server, "");
}

// A per-protocol list naming our address is cleared, with exactly one log line that quotes the
// server. A foreign server is left enabled, and no further line is logged.
TEST(SystemProxyLogic, CleanupClearsOnlyOurs) {
    MemoryStore store;
    store.dwords["ProxyEnable"] = 1;
    store.strings["ProxyServer"] = "http=127.0.0.1:7890;https=127.0.0.1:7890";
    std::vector<std::string> lines;
    SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
    cleanupStaleSystemProxyIn(store);
    EXPECT_EQ(store.dwords["ProxyEnable"], 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "cleanup: clearing stale system proxy \"http=127.0.0.1:7890;https=127.0.0.1:7890\"");

    store.dwords["ProxyEnable"] = 1;
    store.strings["ProxyServer"] = "127.0.0.1:10809";
    cleanupStaleSystemProxyIn(store);
    EXPECT_EQ(store.dwords["ProxyEnable"], 1u);
    EXPECT_EQ(lines.size(), 1u);
    SetLogSink(nullptr);
}

}  // namespace
}  // namespace ovrin::session
