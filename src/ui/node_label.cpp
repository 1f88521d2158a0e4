/*
 * Turns a raw node tag into the label shown in the list, in three passes. splitWords walks the tag
 * one UTF-8 sequence at a time, so any character TrimSpace treats as white space separates words.
 * The subscription id is then removed from the front, and after that any account-like words. Each
 * removal pass returns its input unchanged when nothing would be left. The DNS hint helper reuses
 * splitWords to move a one-letter prefix behind an address.
 */
#include "ui/node_label.h"

#include "base/strings.h"

namespace ovrin::ui {

namespace {

// Byte length of the UTF-8 sequence starting with `lead`.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // Lead bytes of the form 110xxxxx, 1110xxxx and 11110xxx give lengths 2, 3 and 4. A
    // continuation or invalid byte counts as 1, so the walk always advances.
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

// Consumes a run of ASCII digits from the front of s; false when there is none.
bool takeDigits(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0) return false;
    s.remove_prefix(n);
    return true;
}

bool takeLiteral(std::string_view& s, std::string_view lit) {
    if (!s.starts_with(lit)) return false;
    s.remove_prefix(lit.size());
    return true;
}

}  // namespace

std::vector<std::string> splitWords(std::string_view s) {
    std::vector<std::string> words;
    std::string current;
    size_t i = 0;
    while (i < s.size()) {
        // The min keeps a sequence that is cut off at the end inside s. For example, a three-byte
        // lead with only one byte left yields a length of 1.
        size_t len = std::min(sequenceLength(static_cast<unsigned char>(s[i])), s.size() - i);
        std::string_view ch = s.substr(i, len);
        // Each character is tested on its own: a lone white-space character trims to empty, which
        // ends the current word.
        if (TrimSpace(ch).empty()) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(ch);
        }
        i += len;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::string normalizeNodeLabel(std::string_view tag) { return Join(splitWords(tag), " "); }

std::string stripSubscriptionIDPrefix(std::string_view label, std::string_view id) {
    std::string_view trimmedID = TrimSpace(id);
    if (trimmedID.empty()) return std::string(label);
    std::vector<std::string_view> candidates{trimmedID};
    // The dash > 0 test skips an id that begins with '-', whose prefix would be empty and match
    // every label. An id "ab-12" also tries "ab".
    if (size_t dash = trimmedID.find('-'); dash != std::string_view::npos && dash > 0) {
        candidates.push_back(trimmedID.substr(0, dash));
    }
    for (std::string_view candidate : candidates) {
        if (!label.starts_with(candidate)) continue;
        std::string_view rest = TrimSpace(label.substr(candidate.size()));
        while (!rest.empty() && (rest.front() == '-' || rest.front() == '_' || rest.front() == ' ')) {
            rest.remove_prefix(1);
        }
        // When the candidate was the whole label, the next candidate is tried. If every candidate
        // fails, the label comes back as given.
        if (!rest.empty()) return std::string(rest);
    }
    return std::string(label);
}

bool isUsernameToken(std::string_view word) {
    std::string_view s = word;
    // The pattern is digits, "pt", digits, "m", digits, then either the end or '-' or '_'.
    // "12pt3m45_x" passes, while "12pt3m" fails at the last digit run.
    if (!takeDigits(s) || !takeLiteral(s, "pt") || !takeDigits(s) || !takeLiteral(s, "m")) {
        return false;
    }
    if (!takeDigits(s)) return false;
    return s.empty() || s.front() == '-' || s.front() == '_';
}

std::string stripUsernameTokens(std::string_view label) {
    std::vector<std::string> kept;
    for (std::string& word : splitWords(label)) {
        if (!isUsernameToken(word)) kept.push_back(std::move(word));
    }
    // A label made only of tokens is returned exactly as passed in.
    if (kept.empty()) return std::string(label);
    return Join(kept, " ");
}

std::string displayNodeLabelForList(std::string_view tag, std::string_view subDisplayID) {
    std::string label = normalizeNodeLabel(tag);
    label = stripSubscriptionIDPrefix(label, subDisplayID);
    return stripUsernameTokens(label);
}

std::string displayDNSHintRight(std::string_view hint) {
    std::string_view trimmed = TrimSpace(hint);
    if (trimmed.empty()) return {};
    std::vector<std::string> words = splitWords(trimmed);
    // words[0].size() counts bytes, so a one-character prefix outside ASCII does not qualify for
    // the swap.
    if (words.size() == 2 && words[0].size() == 1 && words[1].find('.') != std::string::npos) {
        return words[1] + " " + words[0];
    }
    return std::string(trimmed);
}

}  // namespace ovrin::ui
