// The native stand-ins for netstat, tasklist and taskkill: listeners from
// /proc/net/tcp{,6}, their owners from /proc/<pid>/fd, names from the
// executable link, and SIGKILL for the process tree. Names are reported as
// Windows prints image names (with ".exe"), so the product's own-name list
// applies unchanged to the native stand-in core "sing-box".
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "net/socket.h"
#include "session/port_reclaim.h"

namespace ovrin::session {

namespace {

// The numeric entries of /proc are the process ids; names like self fail the full-parse check and
// are skipped.
std::vector<long> allPids() {
    std::vector<long> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (dirent* e = ::readdir(dir)) {
        long pid = 0;
        std::string_view name = e->d_name;
        auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec == std::errc() && p == name.data() + name.size() && pid > 0) pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

// Inodes of listening sockets on host:port from one /proc/net table.
void listeningInodes(const char* table, bool v6, std::string_view host, int port, std::vector<std::string>& out) {
    auto text = ReadFileText(table);
    if (!text) return;
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    for (const std::string& raw : Split(*text, '\n')) {
        std::vector<std::string> f;
        for (const std::string& w : Split(TrimSpace(raw), ' '))
            if (!w.empty()) f.push_back(w);
        if (f.size() < 10 || f[3] != "0A") continue;  // 0A: LISTEN
        size_t colon = f[1].find(':');
        if (colon == std::string::npos || f[1].substr(colon + 1) != portHex) continue;
        std::string addr = f[1].substr(0, colon);
        bool wildcard = addr.find_first_not_of('0') == std::string::npos;
        // The kernel prints the IPv4 address as one little-endian word.
        bool loopback = !v6 && addr == "0100007F";
        if (!host.empty() && !wildcard && !(host == "127.0.0.1" && loopback)) continue;
        out.push_back(f[9]);
    }
}

// Scans every readable process's fd links for socket:[inode] and returns the first pid holding any
// of the inodes, or 0 when none is visible. This is the slow walk that whoHoldsPort runs only
// after a successful connect.
long ownerOfSocket(const std::vector<std::string>& inodes) {
    for (long pid : allPids()) {
        std::string fdDir = Format("/proc/%d/fd", pid);
        DIR* dir = ::opendir(fdDir.c_str());
        if (!dir) continue;  // another user's process
        long found = 0;
        while (dirent* e = ::readdir(dir)) {
            char link[64];
            std::string path = fdDir + "/" + e->d_name;
            ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
            if (n <= 0) continue;
            std::string_view target(link, static_cast<size_t>(n));
            for (const auto& inode : inodes)
                if (target == "socket:[" + inode + "]") found = pid;
            if (found) break;
        }
        ::closedir(dir);
        if (found) return found;
    }
    return 0;
}

std::vector<long> childrenOf(long parent) {
    std::vector<long> kids;
    for (long pid : allPids()) {
        auto stat = ReadFileText(Format("/proc/%d/stat", pid));
        if (!stat) continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        size_t close = stat->rfind(')');
        if (close == std::string::npos) continue;
        // After the closing parenthesis the fields are state then ppid, so f[1] is the parent pid.
        auto f = Split(TrimSpace(std::string_view(*stat).substr(close + 1)), ' ');
        if (f.size() >= 2 && f[1] == std::to_string(parent)) kids.push_back(pid);
    }
    return kids;
}

class ProcPortTools : public PortTools {
public:
    long selfPID() override { return ::getpid(); }

    Result<long> pidListeningOnTCP(std::string_view host, int port) override {
        std::vector<std::string> inodes;
        listeningInodes("/proc/net/tcp", false, host, port, inodes);
        listeningInodes("/proc/net/tcp6", true, host, port, inodes);
        // When neither table has a matching listening row, the result is 0 without walking any
        // processes.
        if (inodes.empty()) return 0L;
        return ownerOfSocket(inodes);
    }

    Result<std::string> processImageName(long pid) override {
        if (pid <= 0) return Fail("invalid pid");
        char link[4096];
        ssize_t n = ::readlink(Format("/proc/%d/exe", pid).c_str(), link, sizeof link - 1);
        std::string name;
        if (n > 0) {
            std::string_view path(link, static_cast<size_t>(n));
            // The kernel appends " (deleted)" to the link of a replaced executable; it is cut
            // before taking the base name.
            if (path.ends_with(" (deleted)")) path.remove_suffix(10);
            name = std::string(path.substr(path.find_last_of('/') + 1));
        } else if (auto comm = ReadFileText(Format("/proc/%d/comm", pid))) {
            // Without a readable exe link, as for another user's process, the comm name is used
            // instead.
            name = Trimmed(*comm);
        }
        if (name.empty()) return Fail(Format("process %d not found", pid));
        // The suffix makes names compare like Windows image names, so sing-box becomes
        // sing-box.exe.
        return name + ".exe";
    }

    Status killOSProcess(long pid) override {
        if (pid <= 0) return {};
        // The tree is collected breadth-first before any signal, because once the parent dies its
        // children are re-parented and no longer found under it.
        std::vector<long> tree = {pid};
        for (size_t i = 0; i < tree.size(); ++i)
            for (long kid : childrenOf(tree[i])) tree.push_back(kid);
        // Only the root's failure counts, and ESRCH means it was already gone, which is no error.
        // Children are signalled without checking the result.
        if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
            return Fail(Format("kill %d: %s", pid, std::strerror(errno)));
        for (size_t i = 1; i < tree.size(); ++i) ::kill(static_cast<pid_t>(tree[i]), SIGKILL);
        return {};
    }

    bool portListening(std::string_view host, int port) override {
        // With the background context, only kPortProbeLimit bounds the connect.
        return net::DialTCP(Context::Background(), host, static_cast<uint16_t>(port), kPortProbeLimit).has_value();
    }

    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    void sleep(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

PortTools& SystemPortTools() {
    // One instance serves all callers; the class holds no state.
    static ProcPortTools tools;
    return tools;
}

}  // namespace ovrin::session
