/*
 * Reads and writes the current user's system proxy through a SystemProxyStore, which hides whether
 * the values live in the registry or in a file. setSystemProxyIn writes the values, announces the
 * change, then reads them back when enabling, while getSystemProxyFrom treats missing values as
 * defaults. cleanupStaleSystemProxyIn puts the two together and only switches off a proxy that
 * isOurProxyServer recognises. The public functions at the end pass in PlatformSystemProxyStore,
 * and tests can pass their own store.
 */
#include "session/system_proxy.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/log_sink.h"
#include "base/strings.h"
#include "session/product_domains.h"
#include "session/system_proxy_store.h"

namespace ovrin::session {

// Built once and returned by reference, so callers can compare with is() by identity and not by
// message text.
const Error& ErrValueNotFound() {
    static const Error e = Error::New("registry value not found");
    return e;
}

// Built on first call and cached for the process. The order is fixed: the local entries and the
// listed domains, then every kOwnServiceDomains entry, then the trailing group.
const std::string& DefaultProxyBypass() {
    static const std::string list = [] {
        std::vector<std::string> entries = {
            "localhost", "127.0.0.1", "<local>",
            "baidu.com", "*.baidu.com", "bdstatic.com", "*.bdstatic.com",
            "bdimg.com", "*.bdimg.com", "baidustatic.com", "*.baidustatic.com",
            "*.qq.com", "*.wechat.com", "*.weixin.com",
        };
        for (std::string_view d : kOwnServiceDomains) entries.emplace_back(d);
        for (const char* e : {"*.360.cn", "*.360.com", "*.todesk.com", "todesk.com", "*.oray.com", "oray.com",
                              "*.sunlogin.net", "*.ultraviewer.net", "ultraviewer.net", "*.anydesk.com",
                              "anydesk.com"})
            entries.emplace_back(e);
        return Join(entries, ";");
    }();
    return list;
}

// The mode is trimmed and compared case-insensitively, so " Global" writes the local-only list. In
// any other mode a trimmed user list is used as given, unless it is empty or exactly
// kLocalProxyBypass. In those cases the built-in default list replaces it.
std::string EffectiveProxyBypass(std::string_view mode, std::string_view userBypass) {
    if (EqualFoldASCII(TrimSpace(mode), "global")) return std::string(kLocalProxyBypass);
    std::string_view user = TrimSpace(userBypass);
    if (!user.empty() && user != kLocalProxyBypass) return std::string(user);
    return DefaultProxyBypass();
}

// Matches by substring after lowercasing and stripping every ASCII whitespace character. As a
// result, a value such as "http = LocalHost:<kMixedPort>" or one entry of a per-protocol list
// still counts as ours.
bool isOurProxyServer(std::string_view server) {
    std::string s = ToLowerASCII(TrimSpace(server));
    std::erase_if(s, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; });
    return s.find(kProxyServer) != std::string::npos ||
           s.find("localhost:" + std::to_string(kMixedPort)) != std::string::npos;
}

// Values are written one at a time, and the first failure returns at once, so a failed enable can
// leave the key partly written and unannounced.
Status setSystemProxyIn(SystemProxyStore& store, bool enable, std::string_view server, std::string_view bypass) {
    auto key = store.open(true);
    if (!key) return Fail(key.error());
    InternetSettingsKey& k = **key;
    if (enable) {
        if (auto st = k.setDWORD("AutoDetect", 0); !st) return st;
        if (auto st = k.setDWORD("ProxyEnable", 1); !st) return st;
        if (auto st = k.setString("ProxyServer", server); !st) return st;
        if (!bypass.empty()) {
            if (auto st = k.setString("ProxyOverride", bypass); !st) return st;
        }
        (void)k.deleteValue("AutoConfigURL");  // usually absent
    } else {
        if (auto st = k.setDWORD("ProxyEnable", 0); !st) return st;
    }
    // The change is announced before the read-back, and a failed announcement skips the check.
    if (auto st = store.announceChange(); !st) return st;
    if (!enable) return {};

    auto gotEnable = k.getDWORD("ProxyEnable");
    if (!gotEnable) return Fail(Errorf("verify system proxy after set: %w", gotEnable.error()));
    auto gotServer = k.getString("ProxyServer");
    if (!gotServer) return Fail(Errorf("verify system proxy after set: %w", gotServer.error()));
    // The server must match byte for byte what was passed in. Only enabling is verified.
    if (*gotEnable != 1 || *gotServer != server) {
        return Fail(Errorf("verify system proxy after set: want enable=1 server=%q, got enable=%d server=%q", server,
                           *gotEnable, *gotServer));
    }
    return {};
}

// A key that cannot be opened is an error. A missing ProxyEnable gives the default state: disabled
// with an empty server.
Result<SystemProxyState> getSystemProxyFrom(SystemProxyStore& store) {
    auto key = store.open(false);
    if (!key) return Fail(key.error());
    SystemProxyState state;
    auto enable = (*key)->getDWORD("ProxyEnable");
    if (!enable) {
        if (enable.error().is(ErrValueNotFound())) return state;
        return Fail(enable.error());
    }
    // Only the value 1 counts as enabled, so 2 reads as disabled.
    state.enabled = *enable == 1;
    auto server = (*key)->getString("ProxyServer");
    // A missing ProxyServer leaves the server empty and keeps the enabled flag.
    if (server) {
        state.server = *server;
    } else if (!server.error().is(ErrValueNotFound())) {
        return Fail(server.error());
    }
    return state;
}

// Never returns an error: read and disable failures are only logged.
void cleanupStaleSystemProxyIn(SystemProxyStore& store) {
    auto state = getSystemProxyFrom(store);
    if (!state) {
        Logf("cleanup: read system proxy: %v", state.error());
        return;
    }
    // Leaves the proxy alone when it is off or points elsewhere, so a proxy set by another program
    // survives.
    if (!state->enabled || !isOurProxyServer(state->server)) return;
    Logf("cleanup: clearing stale system proxy %q", state->server);
    if (auto st = setSystemProxyIn(store, false, "", ""); !st) Logf("cleanup: disable system proxy: %v", st.error());
}

Status SetSystemProxy(bool enable, std::string_view server, std::string_view bypass) {
    return setSystemProxyIn(PlatformSystemProxyStore(), enable, server, bypass);
}

Result<SystemProxyState> GetSystemProxy() { return getSystemProxyFrom(PlatformSystemProxyStore()); }

void CleanupStaleSystemProxy() { cleanupStaleSystemProxyIn(PlatformSystemProxyStore()); }

}  // namespace ovrin::session
