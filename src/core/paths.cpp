/*
 * Computes every on-disk location from the executable's folder and ProgramData, and prepares the
 * data directory once in the background. Ensure creates the directories and starts the warm-up;
 * WaitWarm starts it if needed and blocks on the condition variable until runWarmup marks it done.
 * warmMu_ guards the started, done and error flags and the steps. Only a rule-set seed error
 * reaches waiters; access-right and hide failures are only logged or ignored.
 */
#include "core/paths.h"

#include <thread>

#include "base/fileio.h"
#include "core/app_log.h"
#include "core/rulesets.h"
#include "platform/platform.h"

namespace ovrin::core {

const Error& ErrDataDirWarmupTimeout() {
    // A function-local static, so every caller gets the same Error instance to compare against.
    static const Error e = Error::New("data dir warmup timeout");
    return e;
}

std::shared_ptr<Paths> Paths::ForFolders(const std::string& appDir, const std::string& programData) {
    auto p = std::make_shared<Paths>();
    std::string root = programData.empty() ? "C:\\ProgramData" : programData;
    p->AppDir = appDir;
    p->DataDir = JoinPath(root, "nr-svc");
    p->ProfilesDir = JoinPath(p->DataDir, "p");
    p->RuntimeDir = JoinPath(p->DataDir, "r");
    p->ConfigDir = JoinPath(p->DataDir, "c");
    p->RuleSetDir = JoinPath(p->DataDir, "rs");
    p->LogsDir = JoinPath(JoinPath(root, "Ovrin"), "logs");
    p->SettingsPath = JoinPath(p->DataDir, "prefs.json");
    p->AppLogPath = JoinPath(p->LogsDir, "app.log");
    p->ActiveConfig = JoinPath(p->ConfigDir, "work.json");
    p->SingBoxLog = JoinPath(p->LogsDir, "core.log");
    return p;
}

Result<std::shared_ptr<Paths>> Paths::NewPaths() {
    auto exe = platform::ExecutablePath();
    if (!exe) return Fail(exe.error());
    // An unset ProgramData reaches ForFolders as an empty string and takes its default root.
    return ForFolders(DirName(*exe), platform::GetEnv("ProgramData"));
}

std::string Paths::SubscriptionStorePath() const { return JoinPath(ProfilesDir, "store.dat"); }
std::string Paths::DeviceIDPath() const { return JoinPath(DataDir, "device_id"); }
// An empty DataDir gives an empty path rather than a bare relative file name.
std::string Paths::NodeDNSCachePath() const { return DataDir.empty() ? "" : JoinPath(DataDir, "node_dns_cache.json"); }
std::string Paths::SessionIntentPath() const { return JoinPath(DataDir, "proxy_session_intent.json"); }

Paths::WarmupSteps Paths::DefaultWarmupSteps() {
    return WarmupSteps{
#ifdef _WIN32
        .runTool = [](const std::string& program, const std::vector<std::string>& args) -> Result<int> {
            auto path = platform::SystemToolPath(program);
            if (!path) return Fail(path.error());
            return platform::RunHidden(*path, args);
        },
#else
        // POSIX has no icacls: the directories' modes are all there is, so
        // granting succeeds without running anything.
        .runTool = [](const std::string&, const std::vector<std::string>&) -> Result<int> { return 0; },
#endif
        .seedRuleSets = [](const Paths& paths) { return seedRuleSets(paths); },
        .hideDirectory = [](const std::string& dir) { return platform::AddHiddenAttribute(dir); },
    };
}

void Paths::setWarmupSteps(WarmupSteps steps) {
    std::lock_guard lock(warmMu_);
    steps_ = std::move(steps);
}

// ensureDataDirACL places its marker in the first entry, so DataDir must stay first.
std::vector<std::string> Paths::dataFolders() const { return {DataDir, ProfilesDir, RuntimeDir, ConfigDir, RuleSetDir}; }

Status Paths::Ensure() {
    auto dirs = dataFolders();
    dirs.push_back(LogsDir);
    for (const auto& dir : dirs) {
        if (auto st = MakeDirs(dir, 0755); !st) return st;
    }
    // Started only after every directory exists, since the warm-up grants rights on them; a failed
    // MakeDirs returns before this.
    startWarmup();
    return {};
}

void Paths::startWarmup() {
    {
        std::lock_guard lock(warmMu_);
        // A second call returns here, so the warm-up runs at most once per Paths.
        if (warmStarted_) return;
        warmStarted_ = true;
    }
    // The worker keeps the Paths alive until it is done.
    std::thread([self = shared_from_this()] { self->runWarmup(); }).detach();
}

void Paths::runWarmup() {
    WarmupSteps steps;
    {
        std::lock_guard lock(warmMu_);
        // Steps are copied under the lock; a setWarmupSteps after this copy does not affect the
        // run in progress.
        steps = steps_;
    }
    auto start = std::chrono::steady_clock::now();
    if (auto st = ensureDataDirACL(dataFolders(), steps.runTool); !st) AppLogf("ensure data ACL: %v", st.error());
    std::optional<Error> seedErr;
    if (steps.seedRuleSets) {
        if (auto st = steps.seedRuleSets(*this); !st) {
            seedErr = st.error();
            AppLogf("seed rulesets: %v", st.error());
        }
    }
    if (steps.hideDirectory) (void)steps.hideDirectory(DataDir);
    AppLogf("data warm %s", RoundToMillis(std::chrono::steady_clock::now() - start));
    {
        std::lock_guard lock(warmMu_);
        // Done and error are set together under the lock before the notify, so a woken waiter sees
        // both.
        warmErr_ = seedErr;
        warmDone_ = true;
    }
    warmCv_.notify_all();
}

Status Paths::WaitWarm(std::chrono::milliseconds timeout) {
    // A timeout of 0 ms, for example, waits 60 seconds.
    if (timeout <= std::chrono::milliseconds::zero()) timeout = std::chrono::seconds(60);
    startWarmup();
    std::unique_lock lock(warmMu_);
    // The predicate covers spurious wakeups and a warm-up that finished before the wait; on
    // timeout the worker keeps running.
    if (!warmCv_.wait_for(lock, timeout, [&] { return warmDone_; })) return Fail(ErrDataDirWarmupTimeout());
    if (warmErr_) return Fail(*warmErr_);
    return {};
}

Status ensureDataDirACL(const std::vector<std::string>& folders, const ToolRunner& runTool) {
    // An empty list or an empty first folder grants nothing and succeeds.
    if (folders.empty() || folders.front().empty()) return {};
    const std::string& dataDir = folders.front();
    std::string marker = JoinPath(dataDir, ".acl_users_ok");
    // Once the marker exists, no grant runs again until it is removed.
    if (IsRegularFile(marker)) return {};
    if (platform::IsReparsePoint(dataDir)) return Fail(Format("%s is a reparse point; no rights granted", dataDir));
    for (const auto& dir : folders) {
        if (platform::IsReparsePoint(dir)) continue;
        // (OI)(CI) makes the grant inherited by files and subfolders created later; without /T
        // only the folder itself is changed.
        auto code = runTool("icacls.exe", {dir, "/grant", "BUILTIN\\Users:(OI)(CI)M"});
        if (!code) return Fail(code.error());
        if (*code != 0) return Fail(Format("icacls: exit status %d", *code));
    }
    (void)WriteFileText(marker, "1\n", 0644);
    return {};
}

}  // namespace ovrin::core
