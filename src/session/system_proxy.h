// The current user's system proxy (the WinINet settings most applications
// follow): write with verification, read, build the bypass list, recognise
// a proxy that points at our mixed inbound, and clear one a previous run
// left behind.
//
// Windows keeps the values in the Internet Settings registry key. Elsewhere
// there is no system proxy, so the native build keeps the same values in a
// JSON file named by UseSystemProxyStandInFile (the App puts it in the data
// directory as "system_proxy.json"); the logic above the store is the same.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/session_ports.h"

namespace ovrin::session {

// The mixed inbound that the system proxy points at while connected is
// kProxyServer (base/session_ports.h).
// Local addresses only; global mode writes this list.
inline constexpr std::string_view kLocalProxyBypass = "localhost;127.0.0.1;<local>";

// The 28-entry built-in list, joined by ";".
const std::string& DefaultProxyBypass();

struct SystemProxyState {
    bool enabled = false;
    std::string server;
};

// Enable: AutoDetect=0, ProxyEnable=1, ProxyServer, ProxyOverride (when not
// empty), AutoConfigURL deleted, WinINet told, windows told, read back.
// Disable: ProxyEnable=0 only, WinINet and windows told.
Status SetSystemProxy(bool enable, std::string_view server, std::string_view bypass);
Result<SystemProxyState> GetSystemProxy();

// The bypass list to write for a routing mode and the user's own list.
std::string EffectiveProxyBypass(std::string_view mode, std::string_view userBypass);

// True when the server text points at our mixed inbound, also inside a
// per-protocol value ("http=127.0.0.1:7890;https=...").
bool isOurProxyServer(std::string_view server);

// Clears an enabled system proxy of ours; leaves another program's alone.
// Logs what it does. The App's CleanupStaleState.
void CleanupStaleSystemProxy();

#ifndef _WIN32
// Native build only: the file that stands in for the registry key.
void UseSystemProxyStandInFile(std::string path);
#endif

}  // namespace ovrin::session
