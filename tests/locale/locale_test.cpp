#include <gtest/gtest.h>

#include <map>

#include "locale/locale.h"

namespace ovrin::locale {
namespace {

struct Case {
    const char* name;
    std::optional<std::vector<std::string>> preferred;
    uint16_t defaultLang;
    std::map<std::string, std::string> env;
    bool want;
};

TEST(DetectChineseLocale, ThreeSteps) {
    const Case cases[] = {
        {"first preferred name decides", std::vector<std::string>{"en-US", "zh-CN"}, 0x0804, {{"LANG", "zh_CN"}}, false},
        {"preferred Chinese", std::vector<std::string>{"zh-Hant-HK"}, 0x0409, {}, true},
        {"single letter name decides, English", std::vector<std::string>{"z"}, 0x0804, {{"LANG", "zh"}}, false},
        {"no list, default Traditional Chinese", std::nullopt, 0x0404, {}, true},
        {"empty list counts as none", std::vector<std::string>{}, 0x0804, {}, true},
        {"no list, default English", std::nullopt, 0x0409, {{"LANG", "zh_CN.UTF-8"}}, false},
        {"environment, LANG after LC_ALL", std::nullopt, 0, {{"LC_ALL", "en_US"}, {"LANG", "zh_CN.UTF-8"}}, true},
        {"environment, LC_MESSAGES", std::nullopt, 0, {{"LC_MESSAGES", " ZH_tw "}}, true},
        {"nothing at all", std::nullopt, 0, {}, false},
    };
    for (const auto& c : cases) {
        Sources s{
            .preferredUILanguages = [&] { return c.preferred; },
            .defaultUILanguage = [&] { return c.defaultLang; },
            .getenv = [&](std::string_view name) {
                auto it = c.env.find(std::string(name));
                return it == c.env.end() ? std::string() : it->second;
            },
        };
        EXPECT_EQ(detectChineseLocale(s), c.want) << c.name;
    }
}

TEST(IsChineseTag, Forms) {
    for (const char* tag : {"zh-CN", "zh-TW", "zh-Hant-HK", "zh_CN.UTF-8", " ZH "}) EXPECT_TRUE(isChineseTag(tag)) << tag;
    for (const char* tag : {"z", "", "en-US", "chinese"}) EXPECT_FALSE(isChineseTag(tag)) << tag;
}

TEST(UserPreferredUILanguageTags, SplitsAtNulsAndStopsAtEmpty) {
    std::u16string buf(u"en-US\0zh-CN\0\0", 13);
    EXPECT_EQ(userPreferredUILanguageTags(buf), (std::vector<std::string>{"en-US", "zh-CN"}));
    EXPECT_TRUE(userPreferredUILanguageTags(std::u16string(u"\0zh-CN\0", 7)).empty());
}

}  // namespace
}  // namespace ovrin::locale
