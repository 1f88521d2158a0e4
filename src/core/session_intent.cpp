/*
 * Keeps the user's wish to be connected in a one-key JSON file in the data directory. Reads and
 * writes are serialised by one mutex within the process. Writes go to a .tmp file that is then
 * renamed over the real one. Reads turn any missing, unreadable or malformed file into false.
 */
#include "core/session_intent.h"

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/strings.h"
#include "core/app_log.h"

namespace ovrin::core {

namespace {

std::mutex g_intentMu;

std::string intentPath(const std::string& dataDir) { return JoinPath(dataDir, "proxy_session_intent.json"); }

}  // namespace

bool readSessionIntent(const std::string& dataDir) {
    if (dataDir.empty()) return false;
    std::lock_guard lock(g_intentMu);
    auto text = ReadFileText(intentPath(dataDir));
    if (!text) {
        // A missing file is not logged; only other read errors are.
        if (!text.error().is(ErrFileNotFound())) AppLogf("session intent read: %v", text.error());
        return false;
    }
    try {
        auto doc = nlohmann::json::parse(*text);
        if (!doc.is_object()) {
            AppLogf("session intent parse: %v", Error::New("want an object"));
            return false;
        }
        for (const auto& [key, value] : doc.items()) {
            // Keys match ignoring ASCII case. The first matching key with a non-null value
            // decides; a null one is skipped, so a later spelling can still count.
            if (EqualFoldASCII(key, "want_connected")) {
                if (value.is_null()) continue;
                if (!value.is_boolean()) {
                    AppLogf("session intent parse: %v", Error::New("want_connected: want a boolean"));
                    return false;
                }
                return value.get<bool>();
            }
        }
        return false;
    } catch (const nlohmann::json::exception& e) {
        AppLogf("session intent parse: %v", Error::New(e.what()));
        return false;
    }
}

Status writeSessionIntent(const std::string& dataDir, bool wantConnected) {
    if (dataDir.empty()) return {};
    std::lock_guard lock(g_intentMu);
    if (auto st = MakeDirs(dataDir, 0755); !st) return st;
    std::string path = intentPath(dataDir);
    std::string tmp = path + ".tmp";
    if (auto st = WriteFileText(tmp, wantConnected ? R"({"want_connected":true})" : R"({"want_connected":false})", 0644); !st)
        return st;
    std::error_code ec;
    std::filesystem::rename(PathFromUtf8(tmp), PathFromUtf8(path), ec);
    if (ec) return Fail(Format("rename %s: %s", tmp, ec.message()));
    return {};
}

}  // namespace ovrin::core
