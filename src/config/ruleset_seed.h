// Filling the rule-set directory: the copies built into the executable, the
// optional "rs" folder beside the executable, and files a refresh downloaded.
//
// Seeding makes each file equal to its built-in copy (or the copy beside the
// executable), except a file that a completed refresh wrote and that is still
// unchanged: seeds are small, so the newer download stays. A refresh records
// what it wrote with commitDownloadedRuleSet, which keeps the digest of each
// download in ".remote_files" ("<sha256> <file name>" lines).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::config {

struct BundledFile {
    std::string_view name;   // e.g. "geosite-cn.srs"
    std::string_view bytes;
};

inline constexpr std::string_view kDownloadManifestName = ".remote_files";

// Writes the built-in copies whose bytes differ from the file in place,
// unless the file in place is an unchanged download.
Status syncBundledRuleSets(std::string_view ruleSetDir, const std::vector<BundledFile>& bundle);
// Copies every ".srs" file of `appRuleSetDir` (the "rs" folder beside the
// executable) that differs from the file in place; nothing when the folder
// does not exist.
Status syncAppDirRuleSets(std::string_view ruleSetDir, std::string_view appRuleSetDir);
// Both syncs; a second round when critical files are still missing. Nothing
// for an empty directory.
Status seedRuleSets(std::string_view ruleSetDir, std::string_view appRuleSetDir, const std::vector<BundledFile>& bundle);

// Writes a downloaded file by write-and-rename and records its digest, so
// that seeding keeps it.
Status commitDownloadedRuleSet(std::string_view ruleSetDir, std::string_view fileName, std::string_view bytes);

// SHA-256 of a file's bytes as lower-case hex.
Result<std::string> fileSha256Hex(std::string_view path);

}  // namespace ovrin::config
