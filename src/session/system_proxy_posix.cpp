// The native stand-in for the Internet Settings key: one JSON object of the
// same value names in a file, rewritten atomically on every change. There
// is no WinINet and no window to tell, so announcing a change does nothing.
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/format.h"
#include "session/system_proxy_store.h"

namespace ovrin::session {

namespace {

// The mutex and path are function-local statics, so they exist before any caller at
// static-initialisation time.
std::mutex& pathMu() {
    static std::mutex mu;
    return mu;
}
std::string& standInPath() {
    static std::string path;
    return path;
}

// Holds the values as loaded when the key was opened. Each write changes that snapshot and
// rewrites the whole file from it, so a write replaces whatever the file held at that moment.
class FileKey : public InternetSettingsKey {
public:
    FileKey(std::string path, nlohmann::json values) : path_(std::move(path)), values_(std::move(values)) {}

    Status setDWORD(std::string_view name, uint32_t value) override {
        values_[std::string(name)] = value;
        return save();
    }
    Status setString(std::string_view name, std::string_view value) override {
        values_[std::string(name)] = std::string(value);
        return save();
    }
    Status deleteValue(std::string_view name) override {
        // When the name is absent it reports ErrValueNotFound and does not rewrite the file.
        if (values_.erase(std::string(name)) == 0) return Fail(ErrValueNotFound());
        return save();
    }
    // Reads go to the file, so a change by another process is seen.
    Result<uint32_t> getDWORD(std::string_view name) override {
        auto v = lookup(name);
        if (!v) return Fail(v.error());
        // Only an unsigned JSON number is accepted, so a negative or fractional value is reported
        // as not a DWORD.
        if (!v->is_number_unsigned()) return Fail(Format("value %s is not a DWORD", name));
        return v->get<uint32_t>();
    }
    Result<std::string> getString(std::string_view name) override {
        auto v = lookup(name);
        if (!v) return Fail(v.error());
        if (!v->is_string()) return Fail(Format("value %s is not a string", name));
        return v->get<std::string>();
    }

private:
    // The file is written as two-space-indented JSON with a trailing newline.
    Status save() { return atomicWriteFile(path_, values_.dump(2) + "\n"); }

    Result<nlohmann::json> lookup(std::string_view name);

    std::string path_;
    nlohmann::json values_;
};

Result<nlohmann::json> loadValues(const std::string& path) {
    auto text = ReadFileText(path);
    if (!text) return Fail(text.error());
    // Parsing without exceptions yields a discarded value on bad input. That case and any
    // non-object document, such as an array, both fail.
    auto values = nlohmann::json::parse(*text, nullptr, false);
    if (values.is_discarded() || !values.is_object()) return Fail(Format("system proxy store %s: not a JSON object", path));
    return values;
}

// Reloads the file on each read, independently of the snapshot in values_.
Result<nlohmann::json> FileKey::lookup(std::string_view name) {
    auto values = loadValues(path_);
    if (!values) return Fail(values.error());
    auto it = values->find(std::string(name));
    if (it == values->end()) return Fail(ErrValueNotFound());
    return *it;
}

class FileStore : public SystemProxyStore {
public:
    Result<std::unique_ptr<InternetSettingsKey>> open(bool forWrite) override {
        std::string path;
        {
            std::lock_guard lock(pathMu());
            path = standInPath();
        }
        if (path.empty()) return Fail("system proxy store: no file set");
        auto values = loadValues(path);
        if (!values) {
            // Only a write-open of a missing file starts from an empty object. A read-open of a
            // missing file fails, so getSystemProxyFrom reports an error rather than a disabled
            // state.
            if (!forWrite || !values.error().is(ErrFileNotFound())) return Fail(values.error());
            values = nlohmann::json::object();
        }
        return std::unique_ptr<InternetSettingsKey>(new FileKey(path, std::move(*values)));
    }
    // Always succeeds.
    Status announceChange() override { return {}; }
};

}  // namespace

void UseSystemProxyStandInFile(std::string path) {
    std::lock_guard lock(pathMu());
    standInPath() = std::move(path);
}

SystemProxyStore& PlatformSystemProxyStore() {
    static FileStore store;
    return store;
}

}  // namespace ovrin::session
