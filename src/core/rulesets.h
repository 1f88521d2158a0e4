// Keeping the rule-set directory of the paths filled for rule mode.
#pragma once

#include <string_view>

#include "base/error.h"
#include "core/paths.h"

namespace ovrin::core {

// The built-in copies, then the "rs" folder beside the executable
// (config::seedRuleSets). Run by the data warm-up and before rule-mode builds.
Status seedRuleSets(const Paths& paths);

// In rule mode: seeds ("rulesets: %w" on failure) and logs critical files
// still missing; the refresh after connect fetches them. Nothing otherwise.
Status PrepareRuleSetsForRuleMode(const Paths& paths, std::string_view mode);

}  // namespace ovrin::core
