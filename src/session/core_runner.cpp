/*
 * Starts, tracks and stops one core child process under a mutex, numbering each successful start
 * so that a stop can be limited to the core it was decided for. Start checks that the executable
 * and the configuration exist, prepares the log, launches the core with its output sent to the log
 * file, and writes a pid file. IsRunning, pid and both stops first drop the record of a core that
 * has already exited. A stop takes the process record under the lock, then terminates and waits
 * outside it, so a slow exit does not block other callers.
 */
#include "session/core_runner.h"

#include <filesystem>

#include "base/fileio.h"
#include "base/format.h"
#include "session/child_process.h"

namespace ovrin::session {

namespace {

Status statFile(const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::status(PathFromUtf8(path), ec);
    if (ec) return Fail(Format("stat %s: %s", path, ec.message()));
    if (!std::filesystem::exists(st)) return Fail(Format("stat %s: no such file or directory", path));
    return {};
}

}  // namespace

sidecarCoreRunner::sidecarCoreRunner(std::optional<CoreRunnerPaths> paths, std::function<void(const std::string&)> prepareLog)
    : paths_(std::move(paths)), prepareLog_(std::move(prepareLog)) {}

// The core never outlives its runner.
sidecarCoreRunner::~sidecarCoreRunner() { (void)Stop(Duration::zero()); }

std::string sidecarCoreRunner::singBoxPath() const {
    if (!paths_) return "";
    return JoinPath(paths_->appDir, kCoreExecutableName);
}

std::string sidecarCoreRunner::pidFilePath() const {
    if (!paths_) return "";
    return JoinPath(paths_->runtimeDir, kCorePidFileName);
}

// A zero wait only polls the handle, so the record is cleared only when the process has already
// ended; a core still running is left untouched.
void sidecarCoreRunner::forgetEndedCore() {
    if (core_ && core_->waitExitFor(std::chrono::milliseconds(0))) core_.reset();
}

bool sidecarCoreRunner::IsRunning() {
    std::lock_guard lock(mu_);
    forgetEndedCore();
    return core_ != nullptr;
}

long sidecarCoreRunner::pid() {
    std::lock_guard lock(mu_);
    forgetEndedCore();
    return core_ ? core_->pid() : 0;
}

Status sidecarCoreRunner::Start(std::string_view configPath, std::string_view logPath, std::string_view workDir) {
    std::lock_guard lock(mu_);
    forgetEndedCore();
    if (core_) return Fail("sing-box already running");
    std::string exe = singBoxPath();
    if (exe.empty()) return Fail("paths is nil");
    if (auto st = statFile(exe); !st) return Fail(Errorf("sing-box.exe not found beside OvrinWin7.exe: %w", st.error()));
    if (auto st = statFile(std::string(configPath)); !st) return Fail(Errorf("config not found: %w", st.error()));

    // paths_ is known to be set here because singBoxPath returned a non-empty path; an empty
    // workDir falls back to dataDir.
    std::string dir = workDir.empty() ? paths_->dataDir : std::string(workDir);
    if (prepareLog_) prepareLog_(std::string(logPath));

    ChildSpec spec;
    spec.program = exe;
    spec.args = {"run", "-c", std::string(configPath)};
    // With both workDir and dataDir empty, no -D is passed and the arguments are just run -c
    // followed by the config path.
    if (!dir.empty()) spec.args.insert(spec.args.end(), {"-D", dir});
    spec.currentDir = DirName(exe);
    // The core appends its output to core.log itself: no pipe, and no
    // thread of ours per core (under Wine each costs about 1 MB). Its end
    // is seen from the process handle whenever the runner is asked.
    spec.outputFile = logPath.empty() ? kNullDevice : std::string(logPath);

    auto child = StartChild(spec);
    if (!child) {
        // An output-file open failure is passed on as it is, so callers can still find the
        // ChildOutputOpenFailed payload with as<T>().
        if (child.error().as<ChildOutputOpenFailed>()) return Fail(child.error());
        return Fail(Errorf("start sing-box: %w", child.error()));
    }
    core_ = std::move(*child);
    // The count goes up only after a successful launch, so Generation equals the number of the
    // core now recorded.
    ++starts_;

    if (std::string pidFile = pidFilePath(); !pidFile.empty())
        (void)atomicWriteFile(pidFile, Format("%d\n", core_->pid()));  // only for people looking
    return {};
}

uint64_t sidecarCoreRunner::Generation() {
    std::lock_guard lock(mu_);
    return starts_;
}

Status sidecarCoreRunner::Stop(Duration timeout) {
    return stopWhere([](uint64_t) { return true; }, timeout);
}

Status sidecarCoreRunner::StopGeneration(uint64_t generation, Duration timeout) {
    return stopWhere([generation](uint64_t running) { return running == generation; }, timeout);
}

Status sidecarCoreRunner::stopWhere(const std::function<bool(uint64_t)>& which, Duration timeout) {
    std::unique_ptr<ChildProcess> core;
    {
        std::lock_guard lock(mu_);
        forgetEndedCore();
        // A running core of another generation is left alone and its pid file kept. When no core
        // is recorded, the predicate is not consulted, so StopGeneration with a stale number still
        // clears the pid file below.
        if (core_ && !which(starts_)) return {};
        core = std::move(core_);
    }
    std::string pidFile = pidFilePath();
    if (!core) {
        if (!pidFile.empty()) (void)RemoveFile(pidFile);
        return {};
    }
    if (timeout <= Duration::zero()) timeout = 3s;
    (void)core->terminate();
    // On timeout, core_ has already been cleared, so a later IsRunning reports no core even if
    // this one is still exiting, and the pid file stays.
    if (!core->waitExitFor(std::chrono::duration_cast<std::chrono::milliseconds>(timeout)))
        return Fail("sing-box stop timeout");
    if (!pidFile.empty()) (void)RemoveFile(pidFile);
    return {};
}

}  // namespace ovrin::session
