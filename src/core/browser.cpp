/*
 * Finds installed Chrome and Edge executables, with the environment lookup and the file check
 * passed in so the search runs without the real system.
 */
#include "core/browser.h"

#include <algorithm>

#include "base/strings.h"

namespace ovrin::core {

namespace {

// Backslashes only, no doubled separators, no trailing one.
std::string cleanWindowsPath(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '/') c = '\\';
        if (c == '\\' && !out.empty() && out.back() == '\\' && out.size() > 1) continue;
        out += c;
    }
    while (out.size() > 1 && out.back() == '\\') out.pop_back();
    return out;
}

std::string lowerASCII(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<std::string> preferredBrowserExes(const EnvLookup& env, const FileExists& exists) {
    std::vector<std::string> bases;
    for (const char* name : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
        std::string base = Trimmed(env(name));
        if (!base.empty()) bases.push_back(cleanWindowsPath(base));
    }
    std::vector<std::string> found, seen;
    for (const char* exe : {"Google\\Chrome\\Application\\chrome.exe", "Microsoft\\Edge\\Application\\msedge.exe"}) {
        for (const auto& base : bases) {
            std::string path = cleanWindowsPath(base + "\\" + exe);
            std::string key = lowerASCII(path);
            // Keys are lowercased, so ProgramW6432 and ProgramFiles that both name "C:\Program
            // Files" yield one Chrome path.
            if (std::find(seen.begin(), seen.end(), key) != seen.end() || !exists(path)) continue;
            seen.push_back(key);
            found.push_back(path);
        }
    }
    return found;
}

}  // namespace ovrin::core
