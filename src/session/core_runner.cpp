#include "session/core_runner.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "session/child_process.h"

namespace ovrin::session {

namespace {

// core.log.
struct CoreLog {
    std::ofstream file;
};

struct RunningCore {
    std::unique_ptr<ChildProcess> process;
    uint64_t generation = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool exited = false;
};

Status statFile(const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::status(PathFromUtf8(path), ec);
    if (ec) return Fail(Format("stat %s: %s", path, ec.message()));
    if (!std::filesystem::exists(st)) return Fail(Format("stat %s: no such file or directory", path));
    return {};
}

Result<std::shared_ptr<CoreLog>> openLogAppend(const std::string& path) {
    auto log = std::make_shared<CoreLog>();
    errno = 0;
    log->file.open(PathFromUtf8(path), std::ios::binary | std::ios::app);
    if (!log->file) return Fail(Format("open %s: %s", path, errno ? std::strerror(errno) : "cannot open"));
    return log;
}

// Copies the core's output into the log until the core closes it.
void copyOutput(ChildProcess& process, CoreLog* log) {
    char buf[4096];
    for (;;) {
        auto n = process.read(buf, sizeof buf);
        if (!n || *n == 0) return;
        if (!log) continue;
        log->file.write(buf, static_cast<std::streamsize>(*n));
        log->file.flush();
    }
}

}  // namespace

struct sidecarCoreRunner::Shared {
    std::mutex mu;
    std::shared_ptr<RunningCore> cmd;
    uint64_t starts = 0;
};

sidecarCoreRunner::sidecarCoreRunner(std::optional<CoreRunnerPaths> paths, std::function<void(const std::string&)> prepareLog)
    : paths_(std::move(paths)), prepareLog_(std::move(prepareLog)), shared_(std::make_shared<Shared>()) {}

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

bool sidecarCoreRunner::IsRunning() {
    std::lock_guard lock(shared_->mu);
    return shared_->cmd && shared_->cmd->process;
}

long sidecarCoreRunner::pid() {
    std::lock_guard lock(shared_->mu);
    return shared_->cmd ? shared_->cmd->process->pid() : 0;
}

Status sidecarCoreRunner::Start(std::string_view configPath, std::string_view logPath, std::string_view workDir) {
    std::lock_guard lock(shared_->mu);
    if (shared_->cmd) return Fail("sing-box already running");
    std::string exe = singBoxPath();
    if (exe.empty()) return Fail("paths is nil");
    if (auto st = statFile(exe); !st) return Fail(Errorf("sing-box.exe not found beside OvrinWin7.exe: %w", st.error()));
    if (auto st = statFile(std::string(configPath)); !st) return Fail(Errorf("config not found: %w", st.error()));

    std::string dir = workDir.empty() ? paths_->dataDir : std::string(workDir);
    if (prepareLog_) prepareLog_(std::string(logPath));

    ChildSpec spec;
    spec.program = exe;
    spec.args = {"run", "-c", std::string(configPath)};
    if (!dir.empty()) spec.args.insert(spec.args.end(), {"-D", dir});
    spec.currentDir = DirName(exe);

    std::shared_ptr<CoreLog> log;
    if (!logPath.empty()) {
        auto opened = openLogAppend(std::string(logPath));
        if (!opened) return Fail(opened.error());
        log = *opened;
    }

    auto child = StartChild(spec);
    if (!child) return Fail(Errorf("start sing-box: %w", child.error()));
    auto core = std::make_shared<RunningCore>();
    core->process = std::move(*child);
    core->generation = ++shared_->starts;

    if (std::string pidFile = pidFilePath(); !pidFile.empty())
        (void)atomicWriteFile(pidFile, Format("%d\n", core->process->pid()));  // only for people looking

    shared_->cmd = core;
    // One thread per core (under Wine each thread costs about 1 MB of
    // private memory): the output ends when the core does, as only the core
    // holds the pipe's other end, so the exit wait follows the copy.
    std::thread([shared = shared_, core, log] {
        copyOutput(*core->process, log.get());
        (void)core->process->waitExit();
        {
            std::lock_guard coreLock(core->mu);
            core->exited = true;
        }
        core->cv.notify_all();
        std::lock_guard runnerLock(shared->mu);
        if (shared->cmd == core) shared->cmd.reset();  // a later start is left alone
    }).detach();
    return {};
}

uint64_t sidecarCoreRunner::Generation() {
    std::lock_guard lock(shared_->mu);
    return shared_->starts;
}

Status sidecarCoreRunner::Stop(Duration timeout) {
    return stopWhere([](uint64_t) { return true; }, timeout);
}

Status sidecarCoreRunner::StopGeneration(uint64_t generation, Duration timeout) {
    return stopWhere([generation](uint64_t running) { return running == generation; }, timeout);
}

Status sidecarCoreRunner::stopWhere(const std::function<bool(uint64_t)>& which, Duration timeout) {
    std::shared_ptr<RunningCore> core;
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->cmd && !which(shared_->cmd->generation)) return {};
        core = std::move(shared_->cmd);
        shared_->cmd.reset();
    }
    std::string pidFile = pidFilePath();
    if (!core) {
        if (!pidFile.empty()) (void)RemoveFile(pidFile);
        return {};
    }
    if (timeout <= Duration::zero()) timeout = 3s;
    (void)core->process->terminate();
    std::unique_lock lock(core->mu);
    if (!core->cv.wait_for(lock, timeout, [&] { return core->exited; })) return Fail("sing-box stop timeout");
    if (!pidFile.empty()) (void)RemoveFile(pidFile);
    return {};
}

}  // namespace ovrin::session
