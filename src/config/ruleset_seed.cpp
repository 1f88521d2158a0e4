/*
 * Keeps the rule-set directory in step with its seed copies while sparing downloaded files. Each
 * sync compares SHA-256 digests through writeIfDifferent and writes by write-and-rename. The
 * bundle sync passes the digest the manifest recorded for a download, so an unchanged download
 * stays. seedRuleSets runs the bundle before the folder beside the executable, so that folder's
 * copies win, and commitDownloadedRuleSet records downloads in the manifest.
 */
#include "config/ruleset_seed.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "base/fileio.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "config/ruleset_dir.h"

namespace ovrin::config {

namespace fs = std::filesystem;

namespace {

using Manifest = std::map<std::string, std::string>;  // file name -> digest

// Accepts only lines whose first blank sits right after a 64-character digest; others, including
// an empty last line, are skipped. A missing manifest reads as empty.
Manifest readManifest(std::string_view ruleSetDir) {
    Manifest m;
    auto text = ReadFileText(JoinPath(ruleSetDir, kDownloadManifestName));
    if (!text) return m;
    for (const std::string& line : Split(*text, '\n')) {
        size_t blank = line.find(' ');
        if (blank != 64) continue;
        m[line.substr(65)] = line.substr(0, 64);
    }
    return m;
}

Status writeManifest(std::string_view ruleSetDir, const Manifest& m) {
    std::string text;
    // std::map iterates by file name, so the text comes out sorted and readManifest parses it back
    // unchanged.
    for (const auto& [name, digest] : m) text += digest + " " + name + "\n";
    return atomicWriteFile(JoinPath(ruleSetDir, kDownloadManifestName), text);
}

// The digest of the file in place, or empty when it cannot be read.
std::string currentDigest(const std::string& path) {
    if (!IsRegularFile(path)) return "";
    auto d = fileSha256Hex(path);
    return d ? *d : "";
}

Status writeIfDifferent(const std::string& target, std::string_view bytes, const std::string& keepDigest) {
    std::string current = currentDigest(target);
    // Writes when the target is missing or unreadable, and skips when it already holds these bytes
    // or is the recorded download. An empty keepDigest cannot match, since current is non-empty
    // here.
    if (!current.empty() && (current == Sha256Hex(bytes) || current == keepDigest)) return {};
    return atomicWriteFile(target, bytes);
}

}  // namespace

Result<std::string> fileSha256Hex(std::string_view path) {
    auto bytes = ReadFileText(path);
    if (!bytes) return Fail(bytes.error());
    return Sha256Hex(*bytes);
}

Status syncBundledRuleSets(std::string_view ruleSetDir, const std::vector<BundledFile>& bundle) {
    if (auto st = MakeDirs(ruleSetDir); !st) return st;
    Manifest downloads = readManifest(ruleSetDir);
    for (const BundledFile& f : bundle) {
        // Non-.srs bundle entries are ignored, and the first failed write ends the sync.
        if (!f.name.ends_with(".srs")) continue;
        std::string name(f.name);
        auto kept = downloads.find(name);
        if (auto st = writeIfDifferent(JoinPath(ruleSetDir, name), f.bytes, kept == downloads.end() ? "" : kept->second);
            !st)
            return st;
    }
    return {};
}

Status syncAppDirRuleSets(std::string_view ruleSetDir, std::string_view appRuleSetDir) {
    if (appRuleSetDir.empty() || !IsDirectory(appRuleSetDir)) return {};
    if (auto st = MakeDirs(ruleSetDir); !st) return st;
    std::error_code ec;
    fs::directory_iterator it(PathFromUtf8(appRuleSetDir), ec);
    if (ec) return Fail(Format("read %s: %s", appRuleSetDir, ec.message()));
    // Stepping with an error code: the range-for form throws when reading
    // the folder fails half-way, and this runs on the warm-up thread.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeErr;
        if (entry.is_directory(typeErr)) continue;
        std::string name = PathToUtf8(entry.path().filename());
        // The extension test is exact, so ".SRS" files are skipped.
        if (PathToUtf8(entry.path().extension()) != ".srs") continue;
        auto bytes = ReadFileText(PathToUtf8(entry.path()));
        if (!bytes) return Fail(bytes.error());
        // No kept digest is passed, so a differing file in this folder replaces even a recorded
        // download.
        if (auto st = writeIfDifferent(JoinPath(ruleSetDir, name), *bytes, ""); !st) return st;
    }
    if (ec) return Fail(Format("read %s: %s", appRuleSetDir, ec.message()));
    return {};
}

Status seedRuleSets(std::string_view ruleSetDir, std::string_view appRuleSetDir, const std::vector<BundledFile>& bundle) {
    if (ruleSetDir.empty()) return {};
    if (auto st = syncBundledRuleSets(ruleSetDir, bundle); !st) return st;
    if (auto st = syncAppDirRuleSets(ruleSetDir, appRuleSetDir); !st) return st;
    // The second round runs only if critical files are still missing, and the status of its folder
    // sync is discarded.
    if (!MissingCriticalRuleSetFiles(ruleSetDir).empty()) {
        if (auto st = syncBundledRuleSets(ruleSetDir, bundle); !st) return st;
        (void)syncAppDirRuleSets(ruleSetDir, appRuleSetDir);
    }
    return {};
}

Status commitDownloadedRuleSet(std::string_view ruleSetDir, std::string_view fileName, std::string_view bytes) {
    // The file is written first, then its digest. The manifest is re-read so that other recorded
    // downloads keep their entries.
    if (auto st = atomicWriteFile(JoinPath(ruleSetDir, fileName), bytes); !st) return st;
    Manifest m = readManifest(ruleSetDir);
    m[std::string(fileName)] = Sha256Hex(bytes);
    return writeManifest(ruleSetDir, m);
}

}  // namespace ovrin::config
