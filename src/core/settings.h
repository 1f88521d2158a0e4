// The preferences record and its file, prefs.json.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ovrin::core {

// The longest latency-test time-out a prefs.json may ask for (ten minutes).
inline constexpr int kMaxLatencyTestTimeoutMs = 600000;

struct Settings {
    std::string Mode = "rule";
    std::string Node;
    std::string CaptureMode = "system_proxy";
    std::string LastSubscriptionURL;
    std::string AccountExpire;
    std::string ProxyBypass;
    int LatencyTestTimeoutMs = 10000;
    bool AutoConnectOnLaunch = true;
    bool IPv6LeakProtection = false;
    std::vector<std::string> CustomProxyDomains;
    std::vector<std::string> CustomDirectDomains;
};

// Reads prefs.json. A missing file gives the defaults and no error; any
// other failure gives the defaults and the error (nothing of the file used).
std::pair<Settings, std::optional<Error>> loadSettings(const std::string& path);

// Parses and normalises a prefs.json text.
Result<Settings> parseSettings(std::string_view text);

// The exact text written to prefs.json.
std::string encodeSettings(const Settings& s);

}  // namespace ovrin::core
