#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "base/format.h"
#include "platform/platform.h"

extern char** environ;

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
    std::vector<std::string> argv_s;
    argv_s.push_back(prog);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return Fail(Format("exec: %q: %s", prog, std::strerror(rc)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Fail(Format("wait %s: %s", prog, std::strerror(errno)));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<std::vector<uint8_t>> RandomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    size_t off = 0;
    while (off < n) {
        ssize_t got = ::getrandom(out.data() + off, n - off, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(Format("random source: %s", std::strerror(errno)));
        }
        off += static_cast<size_t>(got);
    }
    return out;
}

std::optional<std::vector<std::string>> PreferredUILanguages() { return std::nullopt; }

uint16_t DefaultUILanguage() { return 0; }

}  // namespace ovrin::platform

namespace ovrin::platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace ovrin::platform
