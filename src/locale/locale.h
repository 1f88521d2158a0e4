// The process-wide choice between Chinese and English texts, decided once
// from the user's UI language. Every text the user sees exists as a pair.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::locale {

// Decides the flag on first use; cheap and safe from any thread.
void Init();
bool ChineseUI();

// English first, Chinese second; returns the one for the UI language.
std::string tr(std::string_view english, std::string_view chinese);

// What the decision reads, replaceable in tests.
struct Sources {
    std::function<std::optional<std::vector<std::string>>()> preferredUILanguages;
    std::function<uint16_t()> defaultUILanguage;
    std::function<std::string(std::string_view)> getenv;
};
Sources SystemSources();

bool isChineseTag(std::string_view tag);
// Splits a NUL-separated, empty-name-terminated language buffer.
std::vector<std::string> userPreferredUILanguageTags(std::u16string_view buffer);
bool detectChineseLocale(const Sources& sources);

}  // namespace ovrin::locale
