// Whole documents for a handful of profiles and choices, compared byte for
// byte with the checked-in expectations in golden/. On a mismatch the actual
// document is written beside the test binary for review.
#include <gtest/gtest.h>

#include <fstream>

#include "base/fileio.h"
#include "config/builder.h"
#include "config/bundled_rulesets.h"
#include "config/custom_domains.h"
#include "config/ruleset_catalog.h"
#include "config/ruleset_seed.h"
#include "temp_dir.h"

namespace ovrin::config {
namespace {

// Decides what the rule-set directory holds: nothing (it is never created), the four kPartial
// files, or the full bundled seed.
enum class RuleSets { None, Partial, Full };

struct GoldenCase {
    const char* name;      // expected document: golden/<name>.json
    const char* profile;   // golden/<profile>.profile.json
    const char* node;
    const char* mode;
    RuleSets ruleSets;
    std::vector<std::string> direct;
    std::vector<std::string> proxy;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kPartial = {"geoip-cn", "geosite-google", "geosite-douyin", "geosite-private"};

// OVRIN_GOLDEN_DIR is a macro supplied to the build that names the folder of expected documents
// and input profiles.
std::string golden(const std::string& file) { return ReadFileText(JoinPath(OVRIN_GOLDEN_DIR, file)).value(); }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, DocumentMatches) {
    const GoldenCase& c = GetParam();
    testing::TempDir data;
    std::string rs = data / "rs";
    if (c.ruleSets == RuleSets::Full) {
        ASSERT_TRUE(seedRuleSets(rs, "", bundledRuleSets()));
    }
    if (c.ruleSets == RuleSets::Partial) {
        ASSERT_TRUE(MakeDirs(rs));
        for (const std::string& tag : kPartial) {
            // The file names come from the catalog entry for each tag; the "seed" content plays no
            // part in which entries appear.
            ASSERT_TRUE(WriteFileText(JoinPath(rs, findRuleSet(tag)->fileName), "seed"));
        }
    }
    // The lists are normalized before Build, as with user input, so blanks, case and direct-wins
    // overlap are resolved first. Build takes proxy before direct.
    auto lists = normalizeCustomRoutingLists(c.direct, c.proxy);
    auto r = Build(c.node, c.mode, golden(std::string(c.profile) + ".profile.json"), "golden-secret", rs, false,
                   lists.proxy, lists.direct);
    ASSERT_TRUE(r) << r.error().message();
    std::string want = golden(std::string(c.name) + ".json");
    // The expected files end with a newline that the built JSON lacks.
    std::string got = r->JSON + "\n";
    // The actual document is written relative to the working directory, only when it differs.
    if (got != want) std::ofstream(std::string(c.name) + ".actual.json", std::ios::binary) << got;
    EXPECT_EQ(got, want) << "see " << c.name << ".actual.json";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Golden,
    ::testing::Values(
        GoldenCase{"rule-trojan-no-rulesets", "basic", "jp-1", "rule", RuleSets::None, {}, {}},
        GoldenCase{"global-vless", "basic", "hk-1", "global", RuleSets::Full, {"ignored.example"}, {}},
        GoldenCase{"rule-vless-custom-partial", "basic", "hk-1", " Rule ", RuleSets::Partial,
                   {"*.Corp.Example.", "intranet.example", " "}, {"news.example", "CORP.example"}},
        GoldenCase{"rule-unbound-string-full", "unbound-string", "hk-1", "rule", RuleSets::Full,
                   {"bank.example"}, {"video.example"}},
        GoldenCase{"global-unbound-array-first-node", "unbound-array", "", "global", RuleSets::Partial, {}, {}}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
        // Test names must be identifiers, so each dash in the case name becomes an underscore.
        std::string n = info.param.name;
        for (char& ch : n) {
            if (ch == '-') ch = '_';
        }
        return n;
    });

}  // namespace
}  // namespace ovrin::config
