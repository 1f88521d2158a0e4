// The Internet Settings key of the current user and the WinINet change
// notification.
#include <windows.h>
#include <wininet.h>

#include <mutex>
#include <set>

#include "base/format.h"
#include "base/log_sink.h"
#include "platform/win32/wide.h"
#include "session/system_proxy_store.h"

namespace ovrin::session {

namespace {

// Opened under HKEY_CURRENT_USER, so only the current user's settings are read or changed.
constexpr wchar_t kKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Produces messages such as "set ProxyServer: <system text>".
Error registryError(std::string_view op, std::string_view name, LSTATUS rc) {
    return Error::New(Format("%s %s: %s", op, name, win::ErrorText(static_cast<unsigned long>(rc))));
}

// Owns the HKEY it is given and closes it on destruction.
class RegistryKey : public InternetSettingsKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() override { RegCloseKey(key_); }

    Status setDWORD(std::string_view name, uint32_t value) override {
        DWORD v = value;
        LSTATUS rc = RegSetValueExW(key_, win::Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        if (rc != ERROR_SUCCESS) return Fail(registryError("set", name, rc));
        return {};
    }
    // The byte count includes the terminating null. For example, "ab" is written as 6 bytes.
    Status setString(std::string_view name, std::string_view value) override {
        std::wstring w = win::Wide(value);
        LSTATUS rc = RegSetValueExW(key_, win::Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                    static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) return Fail(registryError("set", name, rc));
        return {};
    }
    Status deleteValue(std::string_view name) override {
        LSTATUS rc = RegDeleteValueW(key_, win::Wide(name).c_str());
        if (rc == ERROR_FILE_NOT_FOUND) return Fail(ErrValueNotFound());
        if (rc != ERROR_SUCCESS) return Fail(registryError("delete", name, rc));
        return {};
    }
    // The buffer holds exactly one DWORD. A larger value of another type fails as a read error
    // from the query before the type check runs.
    Result<uint32_t> getDWORD(std::string_view name) override {
        DWORD type = 0, value = 0, size = sizeof value;
        LSTATUS rc = RegQueryValueExW(key_, win::Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (rc == ERROR_FILE_NOT_FOUND) return Fail(ErrValueNotFound());
        if (rc != ERROR_SUCCESS) return Fail(registryError("read", name, rc));
        if (type != REG_DWORD) return Fail(Format("read %s: value is not a DWORD", name));
        return value;
    }
    // Queries twice: first for the type and size only, then into a buffer of that size.
    Result<std::string> getString(std::string_view name) override {
        std::wstring wname = win::Wide(name);
        DWORD type = 0, size = 0;
        LSTATUS rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND) return Fail(ErrValueNotFound());
        if (rc != ERROR_SUCCESS) return Fail(registryError("read", name, rc));
        if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(Format("read %s: value is not a string", name));
        // Adds one wide character beyond the reported size, so a value stored without a terminator
        // still ends in a null.
        std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
        if (rc != ERROR_SUCCESS) return Fail(registryError("read", name, rc));
        // Cuts at the first null within the returned size. For example, a stored "ab" plus
        // terminator returns 6 bytes, the buffer holds 4 characters, and the scan stops at length
        // 2. REG_EXPAND_SZ text is returned unexpanded.
        buf.resize(wcsnlen(buf.c_str(), size / sizeof(wchar_t)));
        return win::Narrow(buf);
    }

private:
    HKEY key_;
};

// Older WinINet builds (Windows 7, Wine) refuse option 95 as unknown and
// option 37 without a handle, although the registry change has taken
// effect; the read-back after the write is what verifies the setting.
bool isHarmlessOptionRefusal(DWORD code) {
    return code == ERROR_INTERNET_INVALID_OPTION || code == ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
}

// Each (option, code) pair is logged at most once per process. The set is guarded by the mutex,
// and the log call runs after the lock is released.
void logSkippedOptionOnce(DWORD option, DWORD code) {
    static std::mutex mu;
    static std::set<std::pair<DWORD, DWORD>> logged;
    {
        std::lock_guard lock(mu);
        if (!logged.insert({option, code}).second) return;
    }
    Logf("InternetSetOption(%d) skipped: %v", static_cast<unsigned long>(option), win::ErrorText(code));
}

class RegistryStore : public SystemProxyStore {
public:
    // Opening for write creates the key if needed, with query and set rights. Opening for read
    // asks for query rights only.
    Result<std::unique_ptr<InternetSettingsKey>> open(bool forWrite) override {
        HKEY key = nullptr;
        LSTATUS rc;
        if (forWrite) {
            rc = RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                                 nullptr);
        } else {
            rc = RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_QUERY_VALUE, &key);
        }
        if (rc != ERROR_SUCCESS) return Fail(registryError("open", "Internet Settings", rc));
        return std::unique_ptr<InternetSettingsKey>(new RegistryKey(key));
    }

    // The options are sent in this order. Any failure that is not a harmless refusal returns at
    // once, so the remaining options and the window broadcast are skipped.
    Status announceChange() override {
        for (DWORD option : {INTERNET_OPTION_PROXY_SETTINGS_CHANGED, INTERNET_OPTION_SETTINGS_CHANGED, INTERNET_OPTION_REFRESH}) {
            // The last error is cleared first, so a failed call that sets no error code reaches
            // the generic message below.
            SetLastError(0);
            if (InternetSetOptionW(nullptr, option, nullptr, 0)) continue;
            DWORD code = GetLastError();
            if (isHarmlessOptionRefusal(code)) {
                logSkippedOptionOnce(option, code);
                continue;
            }
            if (code != 0) return Fail(Format("InternetSetOption(%d) failed: %v", static_cast<unsigned long>(option), win::ErrorText(code)));
            return Fail(Format("InternetSetOption(%d) failed", static_cast<unsigned long>(option)));
        }
        // Broadcasts WM_SETTINGCHANGE for "Internet Settings". Hung windows are skipped, and each
        // gets at most 1000 ms. The broadcast's outcome is ignored, so reaching here always
        // succeeds.
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Internet Settings"),
                            SMTO_ABORTIFHUNG, 1000, &result);
        return {};
    }
};

}  // namespace

// A single store is shared by every caller for the life of the process.
SystemProxyStore& PlatformSystemProxyStore() {
    static RegistryStore store;
    return store;
}

}  // namespace ovrin::session
