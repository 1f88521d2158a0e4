// Parsers for the outputs of netstat, tasklist and taskkill, decoded to
// UTF-8 by the caller. English and Chinese Windows print different words
// around the same columns.
#include <charconv>

#include "base/format.h"
#include "base/strings.h"
#include "session/port_reclaim.h"

namespace ovrin::session {

namespace {

// Splits on runs of spaces and tabs and drops empty pieces, so netstat's padded columns come out
// as consecutive fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool isWildcardHost(std::string_view h) { return h == "0.0.0.0" || h == "[::]" || h == "*" || h == "::"; }

}  // namespace

long parseNetstatListeningPID(std::string_view output, std::string_view host, int port) {
    std::string suffix = ":" + std::to_string(port);
    for (const std::string& raw : Split(output, '\n')) {
        std::string_view line = TrimSpace(raw);
        if (line.empty()) continue;
        if (ToLowerASCII(line).find("listening") == std::string::npos) continue;
        auto f = fields(line);
        // Rows need at least protocol, local, remote, state and pid; the pid is taken from the
        // last field.
        if (f.size() < 5) continue;
        std::string_view local = f[1];
        if (local.size() <= suffix.size() || !local.ends_with(suffix)) continue;
        std::string_view localHost = local.substr(0, local.size() - suffix.size());
        if (!host.empty() && localHost != host && !isWildcardHost(localHost)) continue;
        long pid = 0;
        std::string_view last = f.back();
        auto [ptr, ec] = std::from_chars(last.data(), last.data() + last.size(), pid);
        // A last field that is not wholly a positive decimal skips the row instead of failing.
        if (ec == std::errc() && ptr == last.data() + last.size() && pid > 0) return pid;
    }
    return 0;
}

Result<std::string> parseTasklistImageName(std::string_view output, long pid) {
    std::string_view text = TrimSpace(output);
    // An empty output or an info line, in English or Chinese, means no such process.
    if (text.empty() || StartsWithFoldASCII(text, "info:") || text.starts_with("信息:"))
        return Fail(Format("process %d not found", pid));
    std::string name;
    size_t sep = text.find("\",\"");
    // In the CSV form the name is the first quoted cell, so "sing-box.exe","1234",... gives
    // sing-box.exe; otherwise the text up to the first comma is used, stripped of quotes.
    if (text.front() == '"' && sep != std::string_view::npos && sep > 1) {
        name = std::string(text.substr(1, sep - 1));
    } else {
        std::string_view first = text.substr(0, text.find(','));
        while (!first.empty() && first.front() == '"') first.remove_prefix(1);
        while (!first.empty() && first.back() == '"') first.remove_suffix(1);
        name = std::string(first);
    }
    if (name.empty()) return Fail(Format("process %d not found", pid));
    return name;
}

// Lower-casing affects only ASCII, so the Chinese phrases are matched as they are.
bool taskkillSaysProcessGone(std::string_view output) {
    std::string lower = ToLowerASCII(output);
    for (const char* word : {"not found", "no instance", "no running", "没有找到", "找不到", "不存在"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace ovrin::session
