/*
 * Decides once per process whether the UI shows Chinese, trying the preferred UI language list,
 * then the default UI language number, then the locale environment variables; `tr` picks one text
 * of each pair from that flag.
 */
#include "locale/locale.h"

#include <mutex>

#include "base/strings.h"
#include "base/utf.h"
#include "platform/platform.h"

namespace ovrin::locale {

namespace {
std::once_flag g_once;
bool g_chinese = false;
}  // namespace

bool isChineseTag(std::string_view tag) {
    std::string t = ToLowerASCII(TrimSpace(tag));
    return t.size() >= 2 && t.starts_with("zh");
}

// Example: "zh-CN\0en-US\0\0" gives {"zh-CN", "en-US"}; the empty name stops the scan, and a
// buffer without one ends at its last character.
std::vector<std::string> userPreferredUILanguageTags(std::u16string_view buffer) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < buffer.size()) {
        size_t end = buffer.find(u'\0', pos);
        if (end == std::u16string_view::npos) end = buffer.size();
        if (end == pos) break;
        names.push_back(Utf16ToUtf8(buffer.substr(pos, end - pos)));
        pos = end + 1;
    }
    return names;
}

// The first source that yields anything decides: a non-empty list whose first tag is "en-US"
// returns false without looking further.
bool detectChineseLocale(const Sources& sources) {
    if (sources.preferredUILanguages) {
        if (auto names = sources.preferredUILanguages(); names && !names->empty()) {
            return isChineseTag(names->front());
        }
    }
    if (sources.defaultUILanguage) {
        if (uint16_t langid = sources.defaultUILanguage(); langid != 0) {
            // Only the low ten bits are compared, so 0x0804 and 0x0404 both give 0x04 and pass.
            return (langid & 0x3FF) == 0x04;
        }
    }
    if (sources.getenv) {
        // Any of the three starting with "zh" is enough, even when an earlier one names another
        // language.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (isChineseTag(sources.getenv(name))) return true;
        }
    }
    return false;
}

Sources SystemSources() {
    return Sources{
        .preferredUILanguages = []() -> std::optional<std::vector<std::string>> {
            auto buffer = platform::PreferredUILanguagesBuffer();
            if (!buffer) return std::nullopt;
            auto tags = userPreferredUILanguageTags(*buffer);
            if (tags.empty()) return std::nullopt;
            return tags;
        },
        .defaultUILanguage = &platform::DefaultUILanguage,
        .getenv = &platform::GetEnv,
    };
}

void Init() {
    std::call_once(g_once, [] { g_chinese = detectChineseLocale(SystemSources()); });
}

bool ChineseUI() {
    Init();
    return g_chinese;
}

std::string tr(std::string_view english, std::string_view chinese) {
    return std::string(ChineseUI() ? chinese : english);
}

}  // namespace ovrin::locale
