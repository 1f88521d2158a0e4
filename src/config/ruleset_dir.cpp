/*
 * Reports what the rule-set directory holds by checking catalogue file names against the disk.
 * LocalRuleSetEntries gives routing its rule_set list, with paths relative to the directory's
 * parent, and MissingCriticalRuleSetFiles applies a stricter presence test. The refresh stamp is
 * read and written as bare decimal milliseconds.
 */
#include "config/ruleset_dir.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/fileio.h"
#include "base/strings.h"
#include "config/ruleset_catalog.h"

namespace ovrin::config {

namespace fs = std::filesystem;

namespace {

bool isPresentFile(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    // Any status error means absent. Anything that exists and is not a directory counts, even an
    // empty file that MissingCriticalRuleSetFiles would report.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The directory without trailing separators, so that its parent is the
// directory above it.
fs::path cleanDir(std::string_view dir) {
    // Keeps at least one character, so "/" stays a root; "rules/rs/" becomes "rules/rs", whose
    // parent is "rules".
    std::string s(dir);
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return PathFromUtf8(s).lexically_normal();
}

std::string coreRelativePath(const fs::path& dir, const std::string& fileName) {
    fs::path file = dir / PathFromUtf8(fileName);
    fs::path parent = dir.parent_path();
    if (parent.empty()) parent = ".";
    // E.g. dir "/data/rs" gives "rs/geoip-cn.srs". A bare "rs" has an empty parent, which is read
    // as ".", and an empty relative result falls back to the full path.
    fs::path rel = file.lexically_relative(parent);
    std::string out = PathToUtf8(rel.empty() ? file : rel);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

}  // namespace

nlohmann::json LocalRuleSetEntries(std::string_view ruleSetDir) {
    nlohmann::json entries = nlohmann::json::array();
    if (ruleSetDir.empty() || !IsDirectory(ruleSetDir)) return entries;
    fs::path dir = cleanDir(ruleSetDir);
    for (const RuleSetEntry& e : ruleSetCatalog()) {
        if (!isPresentFile(dir / PathFromUtf8(e.fileName))) continue;
        entries.push_back({
            {"type", "local"},
            {"tag", e.tag},
            {"path", coreRelativePath(dir, e.fileName)},
            {"format", "binary"},
        });
    }
    return entries;
}

std::vector<std::string> MissingCriticalRuleSetFiles(std::string_view ruleSetDir) {
    if (ruleSetDir.empty()) return criticalRuleSetFiles();
    std::vector<std::string> missing;
    for (const std::string& name : criticalRuleSetFiles()) {
        std::error_code ec;
        fs::path p = PathFromUtf8(JoinPath(ruleSetDir, name));
        // A present file must be regular and non-empty; any filesystem error counts as missing.
        bool ok = fs::is_regular_file(p, ec) && !ec;
        if (ok) {
            auto size = fs::file_size(p, ec);
            ok = !ec && size > 0;
        }
        if (!ok) missing.push_back(name);
    }
    return missing;
}

Result<int64_t> readRuleSetRefreshTime(std::string_view ruleSetDir) {
    auto text = ReadFileText(JoinPath(ruleSetDir, kRefreshStampName));
    if (!text) return Fail(text.error());
    std::string_view s = TrimSpace(*text);
    int64_t millis = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), millis);
    // Whitespace is trimmed, so a trailing line end is tolerated, but the digits must fill the
    // rest: "12ms" or an out-of-range value fails.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return Fail("refresh stamp unreadable");
    return millis;
}

Status writeRuleSetRefreshTime(std::string_view ruleSetDir, int64_t unixMillis) {
    return atomicWriteFile(JoinPath(ruleSetDir, kRefreshStampName), std::to_string(unixMillis));
}

}  // namespace ovrin::config
