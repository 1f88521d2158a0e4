/*
 * Picks a flag bitmap for a node label. BitmapForNode looks first for a regional-indicator emoji
 * pair in the tag, else takes a two-letter code from its words and maps it to the same emoji-pair
 * file name. load serves a cached, scaled image, or reads the PNG from the embedded assets before
 * the disk folder, scales it into the provider's box and caches it. mu_ guards the cache and is
 * held only around lookups and inserts.
 */
#include "ui/flags.h"

#include <vector>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "ui/assets.h"
#include "ui/node_label.h"

namespace ovrin::ui {

namespace {

// The regional indicators for A and Z; a letter's indicator is regionalA plus its offset from 'A'.
constexpr char32_t regionalA = 0x1F1E6;
constexpr char32_t regionalZ = 0x1F1FF;

std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // The lead byte alone fixes the length, and continuation bytes are not checked; an unknown
        // lead byte, or a sequence cut off at the end, becomes one code point of that byte.
        // Example: C3 A9 gives (0x03<<6)|0x29 = 0xE9.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (i + len > s.size()) len = 1;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool isRegional(char32_t cp) { return cp >= regionalA && cp <= regionalZ; }

bool isASCIILetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string pairFileName(char32_t a, char32_t b) {
    char buf[32];
    // Lower-case hex without padding, the form of the asset names.
    std::snprintf(buf, sizeof buf, "%x-%x.png", static_cast<unsigned>(a), static_cast<unsigned>(b));
    return buf;
}

}  // namespace

std::string extractFlagEmojiPNGFilename(std::string_view text) {
    std::vector<char32_t> cps = codePoints(text);
    std::string found;
    // Pairs are read left to right without overlap, and the last pair found wins, so a later flag
    // in the tag replaces an earlier one.
    for (size_t i = 0; i + 1 < cps.size();) {
        if (isRegional(cps[i]) && isRegional(cps[i + 1])) {
            found = pairFileName(cps[i], cps[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
    return found;
}

std::string extractCountryCode(std::string_view text) {
    std::vector<std::string> words = splitWords(text);
    // Words are tried from the last; within a word, the last non-overlapping pair of adjacent
    // ASCII letters wins. Example: "Node 01": "01" has none, and "Node" gives "No", then "de", so
    // "DE".
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        const std::string& w = *it;
        std::string last;
        for (size_t i = 0; i + 1 < w.size();) {
            if (isASCIILetter(w[i]) && isASCIILetter(w[i + 1])) {
                last = w.substr(i, 2);
                i += 2;
            } else {
                ++i;
            }
        }
        if (!last.empty()) {
            for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return last;
        }
    }
    return {};
}

std::string codeToPNGFilename(std::string_view code) {
    if (code.size() != 2) return {};
    char32_t cps[2];
    for (int i = 0; i < 2; ++i) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
        if (c < 'A' || c > 'Z') return {};
        // Example: "us" gives 0x1F1E6+20 = 0x1F1FA and 0x1F1E6+18 = 0x1F1F8, so "1f1fa-1f1f8.png".
        cps[i] = regionalA + static_cast<char32_t>(c - 'A');
    }
    return pairFileName(cps[0], cps[1]);
}

FlagProvider::FlagProvider(std::string diskDir, int width, int height)
    : diskDir_(std::move(diskDir)), width_(width), height_(height) {
    // A non-positive width or height resets both to 36×26.
    if (width_ <= 0 || height_ <= 0) {
        width_ = 36;
        height_ = 26;
    }
}

std::shared_ptr<const Image> FlagProvider::BitmapForNode(std::string_view tag) {
    if (std::string f = extractFlagEmojiPNGFilename(tag); !f.empty()) return load("emoji:" + f, f);
    if (std::string c = extractCountryCode(tag); !c.empty()) {
        // The "emoji:" and "code:" prefixes keep the two sources in separate cache entries even
        // when they name the same file.
        return load("code:" + c, codeToPNGFilename(c));
    }
    return nullptr;
}

void FlagProvider::Dispose() {
    std::lock_guard lock(mu_);
    cache_.clear();
}

Result<Image> FlagProvider::loadFlagFile(const std::string& fileName) const {
    // An embedded asset wins, so a disk file of the same name is read only when none is embedded.
    if (auto data = embeddedAsset("assets/flags/" + fileName)) return decodePNG(*data);
    if (!diskDir_.empty()) {
        std::string path = JoinPath(diskDir_, fileName);
        if (IsRegularFile(path)) {
            auto bytes = ReadFileText(path);
            if (!bytes) return Fail(bytes.error());
            return decodePNG(*bytes);
        }
    }
    return Fail(Format("flag png not found: %s", fileName));
}

std::shared_ptr<const Image> FlagProvider::load(const std::string& key, const std::string& fileName) {
    // An empty name comes from a code that is not two ASCII letters.
    if (fileName.empty()) return nullptr;
    {
        std::lock_guard lock(mu_);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    // Decoding runs unlocked; a failure caches nothing so a file added to
    // the folder later is picked up on the next paint.
    auto src = loadFlagFile(fileName);
    if (!src) return nullptr;
    auto scaled = scaleIntoBox(*src, width_, height_);
    if (!scaled) return nullptr;
    auto bitmap = std::make_shared<const Image>(std::move(*scaled));
    std::lock_guard lock(mu_);
    // Two threads missing the same key may both decode it; the later insert replaces the earlier
    // one.
    cache_[key] = bitmap;
    return bitmap;
}

}  // namespace ovrin::ui
