// Runs the proxy core as a child process: the one place that starts and
// ends it. The App reaches it through CoreRunner, so the session logic does
// not depend on how the core is run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "session/child_process.h"

namespace ovrin::session {

// The core's file name beside our executable. The native build runs the
// stand-in core as "sing-box".
#ifdef _WIN32
inline constexpr std::string_view kCoreExecutableName = "sing-box.exe";
#else
inline constexpr std::string_view kCoreExecutableName = "sing-box";
#endif
inline constexpr std::string_view kCorePidFileName = "sing-box.pid";

class CoreRunner {
public:
    virtual ~CoreRunner() = default;
    virtual bool IsRunning() = 0;
    // configPath: the active configuration; logPath: core.log, empty for no
    // log; workDir: the core's data directory, empty for DataDir.
    virtual Status Start(std::string_view configPath, std::string_view logPath, std::string_view workDir) = 0;
    // Forced stop, waiting up to `timeout` (zero or less: 3 s) for the exit.
    virtual Status Stop(Duration timeout) = 0;
    // Counts successful starts: the running core is the one of this number.
    virtual uint64_t Generation() = 0;
    // Stop, but only while the running core is the one of `generation`, so
    // a late stop never ends a core started after it was decided.
    virtual Status StopGeneration(uint64_t generation, Duration timeout) = 0;
};

// The directories of Paths that the runner uses.
struct CoreRunnerPaths {
    std::string appDir;      // holds our executable and the core's
    std::string dataDir;     // the core's default working directory
    std::string runtimeDir;  // holds the pid file
};

class sidecarCoreRunner : public CoreRunner {
public:
    // `paths` empty means the App has no paths. `prepareLog` makes the log
    // file usable before each start (the App passes prepareCoreLog).
    sidecarCoreRunner(std::optional<CoreRunnerPaths> paths, std::function<void(const std::string&)> prepareLog);
    ~sidecarCoreRunner() override;

    bool IsRunning() override;
    Status Start(std::string_view configPath, std::string_view logPath, std::string_view workDir) override;
    Status Stop(Duration timeout) override;
    uint64_t Generation() override;
    Status StopGeneration(uint64_t generation, Duration timeout) override;

    // AppDir joined with the core's name; empty without paths.
    std::string singBoxPath() const;
    // Process id of the running core, 0 when none.
    long pid();

private:
    std::string pidFilePath() const;
    Status stopWhere(const std::function<bool(uint64_t running)>& which, Duration timeout);
    // Forgets a core that has ended by itself; under mu_.
    void forgetEndedCore();

    std::optional<CoreRunnerPaths> paths_;
    std::function<void(const std::string&)> prepareLog_;
    // Guards the record of the running core only: a start holds it
    // throughout, a stop only while taking the record.
    std::mutex mu_;
    std::unique_ptr<ChildProcess> core_;  // when set, the core of start number starts_
    uint64_t starts_ = 0;
};

}  // namespace ovrin::session
