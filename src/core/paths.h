// Where everything lives on disk, and the once-per-process preparation of
// the data directory (access rights, rule-set seed, hidden attribute).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ovrin::core {

// Runs a tool with a hidden window and returns its exit code.
using ToolRunner = std::function<Result<int>(const std::string& program, const std::vector<std::string>& args)>;

class Paths : public std::enable_shared_from_this<Paths> {
public:
    std::string AppDir;
    std::string DataDir;
    std::string ProfilesDir;
    std::string RuntimeDir;
    std::string ConfigDir;
    std::string RuleSetDir;
    std::string LogsDir;
    std::string SettingsPath;
    std::string AppLogPath;
    std::string ActiveConfig;
    std::string SingBoxLog;

    // Computes every path; creates nothing. `programData` empty means the
    // ProgramData environment variable (then "C:\ProgramData").
    static Result<std::shared_ptr<Paths>> NewPaths();
    static std::shared_ptr<Paths> ForFolders(const std::string& appDir, const std::string& programData);

    std::string SubscriptionStorePath() const;
    std::string DeviceIDPath() const;
    std::string NodeDNSCachePath() const;
    std::string SessionIntentPath() const;

    // The folders the program makes under DataDir, DataDir first.
    std::vector<std::string> dataFolders() const;

    // Creates the directories and starts the warm-up.
    Status Ensure();
    // Waits for the warm-up; zero or less means 60 seconds.
    Status WaitWarm(std::chrono::milliseconds timeout);

    // The steps of the warm-up that tests and platforms replace.
    struct WarmupSteps {
        ToolRunner runTool;                                      // icacls.exe, by name
        std::function<Status(const Paths&)> seedRuleSets;        // may be empty
        std::function<Status(const std::string&)> hideDirectory; // hidden attribute
    };
    static WarmupSteps DefaultWarmupSteps();
    void setWarmupSteps(WarmupSteps steps);

private:
    void startWarmup();
    void runWarmup();

    std::mutex warmMu_;
    std::condition_variable warmCv_;
    bool warmStarted_ = false;
    bool warmDone_ = false;
    std::optional<Error> warmErr_;
    WarmupSteps steps_ = DefaultWarmupSteps();
};

const Error& ErrDataDirWarmupTimeout();  // "data dir warmup timeout"

// Grants the local Users group modify rights, inherited by what is created
// inside, on each of `folders` (the first holds the marker `.acl_users_ok`),
// once. Only these folders are touched, never a tree: every local user may
// write inside them, so a junction planted there must not lead an elevated
// run's grant elsewhere. A folder that is itself a reparse point is skipped;
// when the first one is, nothing is granted.
Status ensureDataDirACL(const std::vector<std::string>& folders, const ToolRunner& runTool);

}  // namespace ovrin::core
