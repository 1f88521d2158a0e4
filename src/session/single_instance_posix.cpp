/*
 * Stands in for named kernel objects with files: each name maps to a path, locks are non-blocking
 * exclusive flock() locks, and the activation signal is a FIFO. AcquireSingleInstance takes the
 * session lock, then the machine lock, then opens the FIFO and publishes its descriptor under
 * signalMu. OpenActivateWait duplicates that descriptor, and the release closes it. Another
 * process signals by writing one byte, which WaitActivateSignal drains.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/format.h"
#include "session/single_instance.h"

namespace ovrin::session {

namespace {

std::mutex signalMu;
int activateFd = -1;  // the FIFO, held open for reading while we are first

}  // namespace

// A name without a backslash counts as Local. For uid 1000, "Local\\App_A" becomes
// /tmp/ovrin-1000/App_A and "Global\\App_A" becomes /tmp/App_A. The per-user directory is created
// with mode 0700, and a mkdir failure such as EEXIST is ignored.
std::string InstanceObjectPath(const std::string& name) {
    size_t slash = name.find('\\');
    std::string scope = slash == std::string::npos ? "Local" : name.substr(0, slash);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (scope == "Global") return "/tmp/" + base;
    std::string dir = Format("/tmp/ovrin-%d", static_cast<long>(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    return dir + "/" + base;
}

namespace {

enum class LockResult { Taken, Held, Failed };

LockResult takeLock(const std::string& name, int* fd) {
    *fd = ::open(InstanceObjectPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (*fd < 0) return LockResult::Failed;
    if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Taken;
    // Only EWOULDBLOCK means another process holds the lock; any other flock error counts as
    // Failed. In both cases the descriptor is closed and reset to -1.
    LockResult r = errno == EWOULDBLOCK ? LockResult::Held : LockResult::Failed;
    ::close(*fd);
    *fd = -1;
    return r;
}

}  // namespace

SingleInstance AcquireSingleInstance(const InstanceNames& names) {
    int session = -1, machine = -1;
    // Any result but Taken on the session lock means this process is not first, including a
    // failure to open the file.
    if (takeLock(names.sessionLock, &session) != LockResult::Taken) return {[] {}, false};
    // Only a held machine lock stops us; if it cannot be opened, machine stays -1 and the session
    // lock alone decides.
    if (takeLock(names.machineLock, &machine) == LockResult::Held) {
        ::close(session);
        return {[] {}, false};
    }
    std::string fifo = InstanceObjectPath(names.activateSignal);
    int signal = -1;
    // An existing FIFO is reused. Opening it O_RDWR succeeds without a writer and keeps a reader
    // present, so a signaller's non-blocking write-only open succeeds. On any failure, signal
    // stays -1 and OpenActivateWait returns nothing.
    if (::mkfifo(fifo.c_str(), 0600) == 0 || errno == EEXIST)
        signal = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    {
        std::lock_guard lock(signalMu);
        activateFd = signal;
    }
    auto release = [session, machine] {
        ::close(session);
        if (machine >= 0) ::close(machine);
        std::lock_guard lock(signalMu);
        if (activateFd >= 0) ::close(activateFd);
        activateFd = -1;
    };
    return {release, true};
}

void SignalActivateExisting(const InstanceNames& names) {
    // Without a reader (no first instance) the open fails and we stop.
    int fd = ::open(InstanceObjectPath(names.activateSignal).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    char one = 1;
    (void)!::write(fd, &one, 1);
    ::close(fd);
}

std::optional<ActivateWait> OpenActivateWait() {
    std::lock_guard lock(signalMu);
    if (activateFd < 0) return std::nullopt;
    int own = ::fcntl(activateFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return std::nullopt;
    return own;
}

bool WaitActivateSignal(ActivateWait wait, std::chrono::milliseconds timeout) {
    pollfd p{wait, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    char buf[64];
    bool signalled = false;
    while (::read(wait, buf, sizeof buf) > 0) signalled = true;  // signals coalesce
    return signalled;
}

void CloseActivateWait(ActivateWait wait) { ::close(wait); }

}  // namespace ovrin::session
