/*
 * Provides the platform services on posix through plain system calls: the executable path comes
 * from /proc/self/exe, hidden runs go through SpawnChild, reparse checks use lstat and random
 * bytes come from getrandom. The Windows-only services succeed without doing anything, fail or
 * give no answer, so portable callers need no platform checks.
 */
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "base/format.h"
#include "platform/platform.h"
#include "platform/posix/spawn.h"

namespace ovrin::platform {

Result<std::string> ExecutablePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return Fail(Format("executable path: %s", std::strerror(errno)));
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::string GetEnv(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
}

Status AddHiddenAttribute(std::string_view) { return {}; }

Result<int> RunHidden(std::string_view program, const std::vector<std::string>& args) {
    std::string prog(program);
    // The child's output and error both go to /dev/null. O_CLOEXEC keeps this descriptor out of
    // any other child, and it is closed right after the spawn because the child holds its own
    // duplicates on 1 and 2.
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return Fail(Format("open /dev/null: %s", std::strerror(errno)));
    auto pid = SpawnChild(prog, args, "", devNull, devNull);
    ::close(devNull);
    if (!pid) return Fail(Format("exec: %q: %v", prog, pid.error()));
    int status = 0;
    // A signal can interrupt waitpid, so it is retried, and the child's status is not lost.
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return Fail(Format("wait %s: %s", prog, std::strerror(errno)));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
    // gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<std::string> SystemToolPath(std::string_view exeName) {
    return Fail(Format("%s: there is no Windows system directory here", exeName));
}

bool IsReparsePoint(std::string_view path) {
    struct stat st;
    return ::lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::vector<uint8_t>> RandomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    size_t off = 0;
    while (off < n) {
        // getrandom may return fewer bytes than asked, so the loop goes on from the offset until
        // all n are filled. For n of zero it returns an empty vector without a call.
        ssize_t got = ::getrandom(out.data() + off, n - off, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(Format("random source: %s", std::strerror(errno)));
        }
        off += static_cast<size_t>(got);
    }
    return out;
}

std::optional<std::u16string> PreferredUILanguagesBuffer() { return std::nullopt; }

uint16_t DefaultUILanguage() { return 0; }

}  // namespace ovrin::platform

namespace ovrin::platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace ovrin::platform
