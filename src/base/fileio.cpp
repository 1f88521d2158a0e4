/*
 * Wraps std::filesystem and, on POSIX, raw file descriptors, to read, write, create and remove
 * files named by UTF-8 texts, returning Result or Status instead of throwing. Every
 * std::filesystem call here takes an error_code. fromErrorCode turns a missing-path code into an
 * error wrapping ErrFileNotFound, so callers can test with is() rather than by message text.
 * atomicWriteFile chains MakeDirs, WriteFileText and a rename, in that order.
 */
#include "base/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/format.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ovrin {

namespace {

Error fromErrorCode(std::string_view op, std::string_view path, const std::error_code& ec) {
    // Only no_such_file_or_directory gets the wrapped sentinel; the message text is built the same
    // way in both branches.
    if (ec == std::errc::no_such_file_or_directory) {
        return Error::Wrap(Format("%s %s: %s", op, path, ec.message()), ErrFileNotFound());
    }
    return Error::New(Format("%s %s: %s", op, path, ec.message()));
}

}  // namespace

const Error& ErrFileNotFound() {
    // A function-local static is built once, so every call returns the same shared Data and
    // comparisons by identity hold.
    static const Error e = Error::New("file does not exist");
    return e;
}

fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string JoinPath(std::string_view dir, std::string_view name) {
#ifdef _WIN32
    constexpr char sep = '\\';
#else
    constexpr char sep = '/';
#endif
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    // Adds a separator only when dir does not already end in either kind: JoinPath("a/", "b")
    // gives "a/b", and JoinPath("", "b") gives "b".
    if (out.back() != '/' && out.back() != '\\') out += sep;
    out += name;
    return out;
}

std::string DirName(std::string_view path) {
    size_t pos = path.find_last_of("/\\");
    // With no separator the parent is the current directory, so DirName("x") is "."; a separator
    // at 0 keeps the root, so "/x" gives "/".
    if (pos == std::string_view::npos) return ".";
    if (pos == 0) return std::string(path.substr(0, 1));
    return std::string(path.substr(0, pos));
}

Result<std::string> ReadFileText(std::string_view path) {
    std::error_code ec;
    fs::path p = PathFromUtf8(path);
    if (!fs::exists(p, ec)) {
        // exists() can return false with no error code; an ENOENT code is supplied then so the
        // failure still wraps ErrFileNotFound.
        return Fail(fromErrorCode("open", path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if (fs::is_directory(p, ec)) return Fail(Format("read %s: is a directory", path));
    std::ifstream in(p, std::ios::binary);
    if (!in) return Fail(Format("open %s: %s", path, std::strerror(errno ? errno : EACCES)));
    // The stream is binary and read through istreambuf_iterator, so bytes, including CR LF pairs,
    // come back unchanged.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(Format("read %s: I/O error", path));
    return data;
}

Status WriteFileText(std::string_view path, std::string_view bytes, unsigned mode) {
#ifdef _WIN32
    (void)mode;
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out) return Fail(Format("open %s: %s", path, std::strerror(errno ? errno : EACCES)));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return Fail(Format("write %s: I/O error", path));
    return {};
#else
    std::string p(path);
    // O_TRUNC discards old contents; mode only takes effect when the file is created, and the
    // process umask reduces it.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Fail(Format("open %s: %s", path, std::strerror(errno)));
    size_t off = 0;
    while (off < bytes.size()) {
        // write() may accept fewer bytes than asked; the loop advances off by n until all are
        // written, and retries on EINTR.
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close() may overwrite it.
            int e = errno;
            ::close(fd);
            return Fail(Format("write %s: %s", path, std::strerror(e)));
        }
        off += static_cast<size_t>(n);
    }
    // A failing close() is reported, since a write error can surface only at that point.
    if (::close(fd) != 0) return Fail(Format("close %s: %s", path, std::strerror(errno)));
    return {};
#endif
}

Status MakeDirs(std::string_view path, unsigned mode) {
    std::error_code ec;
    fs::path p = PathFromUtf8(path);
    fs::create_directories(p, ec);
    if (ec) return Fail(fromErrorCode("mkdir", path, ec));
    // Even when create_directories reports nothing, the path must end up as a directory for this
    // to succeed.
    if (!fs::is_directory(p, ec)) return Fail(Format("mkdir %s: not a directory", path));
#ifndef _WIN32
    (void)mode;  // directories get 0755 minus the umask, as created above
#else
    (void)mode;
#endif
    return {};
}

bool IsRegularFile(std::string_view path) {
    std::error_code ec;
    return fs::is_regular_file(PathFromUtf8(path), ec);
}

bool IsDirectory(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(PathFromUtf8(path), ec);
}

Status RemoveFile(std::string_view path) {
    std::error_code ec;
    fs::remove(PathFromUtf8(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Fail(fromErrorCode("remove", path, ec));
    return {};
}

Status atomicWriteFile(std::string_view path, std::string_view bytes, unsigned mode) {
    // The parent directory is made first so the temporary file can be opened; a bare file name
    // makes DirName return ".".
    if (auto st = MakeDirs(DirName(path)); !st) return st;
    std::string tmp = std::string(path) + ".tmp";
    if (auto st = WriteFileText(tmp, bytes, mode); !st) return st;
    std::error_code ec;
    // On POSIX, rename replaces path in one step, so readers see either the old or the new whole
    // file.
    fs::rename(PathFromUtf8(tmp), PathFromUtf8(path), ec);
    if (ec) {
        std::error_code ignored;
        // Removal of the temporary file is best-effort; its own failure is ignored so the rename
        // error is what returns.
        fs::remove(PathFromUtf8(tmp), ignored);
        // %w keeps the inner error as the cause, giving a message like "rename active config:
        // rename <path>.tmp: <reason>".
        return Fail(Errorf("rename active config: %w", Error::New(Format("rename %s: %s", tmp, ec.message()))));
    }
    return {};
}

}  // namespace ovrin
