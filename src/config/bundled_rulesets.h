// The rule-set files built into the executable (generated at build time from
// src/config/rulesets.txt), one per catalogue entry.
#pragma once

#include <vector>

#include "config/ruleset_seed.h"

namespace ovrin::config {

const std::vector<BundledFile>& bundledRuleSets();

}  // namespace ovrin::config
