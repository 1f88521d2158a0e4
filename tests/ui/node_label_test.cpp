#include <gtest/gtest.h>

#include "ui/node_label.h"

namespace ovrin::ui {
namespace {

struct LabelCase {
    const char* tag;
    const char* subID;
    const char* want;
};

TEST(NodeLabel, DisplayLabelForList) {
    const LabelCase cases[] = {
        {"abc-01 Tokyo", "abc-01", "Tokyo"},
        {"abc_Osaka", "abc-01", "Osaka"},
        {"sub-7 | HK 01", "sub-7", "| HK 01"},
        {"sub_HK 01", "sub-7", "HK 01"},
        {"12pt3m45", "", "12pt3m45"},
        {"Tokyo 12pt3m45_x", "", "Tokyo"},
        {"Tokyo 12pt3m45-y 01", "", "Tokyo 01"},
        {"  HK \t  01  ", "", "HK 01"},
        {"Seoul\u3000 02", "", "Seoul 02"},
        // Only the whole word is a token; letters before or after keep it.
        {"x12pt3m45 JP", "", "x12pt3m45 JP"},
        {"12pt3m45x JP", "", "12pt3m45x JP"},
        {"12PT3M45 JP", "", "12PT3M45 JP"},
        // The prefix is case-sensitive and must leave something behind.
        {"ABC-01 Tokyo", "abc-01", "ABC-01 Tokyo"},
        // The whole id leaves nothing, so the shorter candidate "abc" is tried.
        {"abc-01", "abc-01", "01"},
        {"abc-01 - _ ", "abc-01", "01 - _"},
        {"abc", "abc-01", "abc"},
        // A leading "-" in the id offers no shorter candidate.
        {"-x Tokyo", "-x-1", "-x Tokyo"},
        {"🇯🇵 Tokyo 01", "  ", "🇯🇵 Tokyo 01"},
        {"sub-7 12pt3m45 US 🇺🇸", " sub-7 ", "US 🇺🇸"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayNodeLabelForList(c.tag, c.subID), c.want) << c.tag << " / " << c.subID;
    }
}

TEST(NodeLabel, UsernameTokens) {
    const struct {
        const char* word;
        bool token;
    } cases[] = {
        {"12pt3m45", true}, {"1pt2m3_", true}, {"1pt2m3-abc", true}, {"1pt2m3x", false},
        {"pt2m3", false},   {"1pt m3", false}, {"1pt2m", false},     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUsernameToken(c.word), c.token) << c.word;
}

TEST(NodeLabel, DNSHintRight) {
    const struct {
        const char* hint;
        const char* want;
    } cases[] = {
        {"A 1.2.*.*", "1.2.*.* A"},
        {"1.2.*.* A", "1.2.*.* A"},
        {"  C   10.0.*.* ", "10.0.*.* C"},
        {"AB 1.2.*.*", "AB 1.2.*.*"},
        {"A 1-2", "A 1-2"},
        {"A 1.2.*.* x", "A 1.2.*.* x"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(displayDNSHintRight(c.hint), c.want) << c.hint;
}

}  // namespace
}  // namespace ovrin::ui
