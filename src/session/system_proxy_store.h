// The seam under the system-proxy logic: the Internet Settings key and the
// change notification. Each platform file provides PlatformSystemProxyStore;
// tests provide their own to drive the verification paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/system_proxy.h"

namespace ovrin::session {

// A value that the key does not hold, tested by identity.
const Error& ErrValueNotFound();

class InternetSettingsKey {
public:
    virtual ~InternetSettingsKey() = default;
    virtual Status setDWORD(std::string_view name, uint32_t value) = 0;
    virtual Status setString(std::string_view name, std::string_view value) = 0;
    virtual Status deleteValue(std::string_view name) = 0;
    virtual Result<uint32_t> getDWORD(std::string_view name) = 0;
    virtual Result<std::string> getString(std::string_view name) = 0;
};

class SystemProxyStore {
public:
    virtual ~SystemProxyStore() = default;
    // Opens the key: for writing creates it when missing; for reading a
    // missing key is an error.
    virtual Result<std::unique_ptr<InternetSettingsKey>> open(bool forWrite) = 0;
    // Tells WinINet and the top-level windows that the settings changed.
    virtual Status announceChange() = 0;
};

SystemProxyStore& PlatformSystemProxyStore();

Status setSystemProxyIn(SystemProxyStore& store, bool enable, std::string_view server, std::string_view bypass);
Result<SystemProxyState> getSystemProxyFrom(SystemProxyStore& store);
void cleanupStaleSystemProxyIn(SystemProxyStore& store);

}  // namespace ovrin::session
