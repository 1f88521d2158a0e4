/*
 * Fills the rule-set directory from the built-in copies and the app's "rs" folder, and seeds only
 * when the mode is rule.
 */
#include "core/rulesets.h"

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/bundled_rulesets.h"
#include "config/ruleset_dir.h"
#include "config/ruleset_seed.h"
#include "core/app_log.h"

namespace ovrin::core {

Status seedRuleSets(const Paths& paths) {
    // With no executable directory, the folder source is passed as an empty path.
    std::string appRuleSets = paths.AppDir.empty() ? "" : JoinPath(paths.AppDir, "rs");
    return config::seedRuleSets(paths.RuleSetDir, appRuleSets, config::bundledRuleSets());
}

Status PrepareRuleSetsForRuleMode(const Paths& paths, std::string_view mode) {
    // Matching trims the mode and ignores ASCII case, so " Rule " also seeds.
    if (ToLowerASCII(TrimSpace(mode)) != "rule") return {};
    if (auto st = seedRuleSets(paths); !st) return Fail(Errorf("rulesets: %w", st.error()));
    if (auto missing = config::MissingCriticalRuleSetFiles(paths.RuleSetDir); !missing.empty()) {
        AppLogf("critical rulesets missing before connect: %v (remote refresh after connect)",
                "[" + Join(missing, " ") + "]");
    }
    return {};
}

}  // namespace ovrin::core
