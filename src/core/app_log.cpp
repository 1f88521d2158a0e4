/*
 * Keeps one process-wide log path behind a mutex and appends a time-stamped line per call,
 * opening, writing and closing the file each time. Before each write the file is emptied once it
 * has reached the size limit. Opening retries once after deleting the file when the first attempt
 * fails with a permission error. prepareCoreLog runs the same open and rotate steps on another
 * path without writing anything.
 */
#include "core/app_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/fileio.h"
#include "base/strings.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ovrin::core {

namespace {

// Never destroyed: detached workers may still log while the process exits.
struct LogState {
    std::mutex mu;
    std::string path;
};
LogState& logState() {
    // Allocated once and never freed, so no exit-time destructor runs while another thread may
    // still lock the mutex.
    static LogState* state = new LogState();
    return *state;
}

}  // namespace

FILE* openAppendRaw(const std::string& path, int& err) {
    errno = 0;
#ifdef _WIN32
    FILE* f = _wfopen(PathFromUtf8(path).c_str(), L"ab");
    err = f ? 0 : errno;
    return f;
#else
    // O_CLOEXEC keeps the descriptor out of any child process started later; O_APPEND puts each
    // write at the end even if another writer has the file open.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "ab");
    // fdopen only owns the descriptor when it succeeds, so on failure it is closed here.
    if (!f) {
        err = errno;
        ::close(fd);
    }
    return f;
#endif
}

FILE* openLogAppend(const std::string& path, const AppendOpener& open) {
    int err = 0;
    FILE* f = open(path, err);
    // Only a permission failure leads to delete-and-retry; any other failure returns null at once.
    if (f || !isLogAccessDenied(err, std::strerror(err))) return f;
    std::error_code ec;
    std::filesystem::remove(PathFromUtf8(path), ec);
    // A file that is already gone still gets the second open; any other removal error gives up.
    if (ec && ec != std::errc::no_such_file_or_directory) return nullptr;
    return open(path, err);
}

void setAppLogPath(std::string path) {
    std::lock_guard lock(logState().mu);
    logState().path = std::move(path);
}

std::string appLogPath() {
    std::lock_guard lock(logState().mu);
    return logState().path;
}

bool isLogAccessDenied(int errnoValue, std::string_view errorText) {
    if (errnoValue == EACCES || errnoValue == EPERM) return true;
    if (errorText.find("Access is denied") != std::string_view::npos) return true;
    return ToLowerASCII(errorText).find("permission denied") != std::string::npos;
}

void rotateLogFileIfNeeded(const std::string& path, int64_t limit) {
    std::error_code ec;
    auto p = PathFromUtf8(path);
    auto st = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) return;
    auto size = std::filesystem::file_size(p, ec);
    // With the 2 MiB limit (2097152 bytes), a 2097152-byte file is emptied and a 2097151-byte one
    // is kept; a size or status error leaves the file alone.
    if (ec || static_cast<int64_t>(size) < limit) return;
    std::filesystem::resize_file(p, 0, ec);
}

std::string formatLogLine(std::string_view message) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line;
    // 21 covers the 19-character stamp, the space and the newline.
    line.reserve(message.size() + 21);
    line += stamp;
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

void appLogLine(std::string_view message) {
    std::string line = formatLogLine(message);
    LogState& state = logState();
    // The line is formatted before the lock; the lock is then held across rotate, open, write and
    // close, so lines from different threads never interleave and a path change cannot land
    // mid-write.
    std::lock_guard lock(state.mu);
    if (state.path.empty()) return;
    rotateLogFileIfNeeded(state.path);
    FILE* f = openLogAppend(state.path);
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void prepareCoreLog(const std::string& path) {
    if (path.empty()) return;
    FILE* f = openLogAppend(path);
    if (!f) return;
    std::fclose(f);
    // Opening first creates a missing file, so the rotation check that follows always has a file
    // to look at.
    rotateLogFileIfNeeded(path);
}

}  // namespace ovrin::core
