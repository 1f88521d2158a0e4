// A child process for the session tests, in one of these modes:
//   run -c <config> [-D <dir>]   acts as a core: prints its directory and
//                                arguments on stdout, a line on stderr, then
//                                exits with the code named by a config text
//                                "exit N", says N KiB more for "chatter N" and
//                                exits 0, or, for "block", waits to be killed
//   block                        waits to be killed
//   exit                         exits at once with code 0
//   second-instance <session> <machine> <activate>
//                                exits 0 after waking the first instance,
//                                3 when it is the first itself
//   proxy-watch <pid> [store]    RunProxyWatch(pid)
//   cleanup [store]              ClearSystemProxyForUninstall()
//   start-watchdog               StartProxyWatchdog() twice, prints
//                                "started", then waits to be killed
//   --proxy-watch <pid>          what StartProxyWatchdog starts
// [store] is the native stand-in file of the system proxy; without it the
// environment variable OVRIN_TEST_PROXY_STORE names it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/fileio.h"
#include "base/strings.h"
#include "session/proxy_watchdog.h"
#include "session/single_instance.h"
#include "session/system_proxy.h"

using namespace ovrin;

namespace {

[[noreturn]] void blockForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void useStore(int argc, char** argv, int index) {
#ifndef _WIN32
    const char* fromEnv = std::getenv("OVRIN_TEST_PROXY_STORE");
    if (argc > index) {
        session::UseSystemProxyStandInFile(argv[index]);
    } else if (fromEnv) {
        session::UseSystemProxyStandInFile(fromEnv);
    }
#else
    (void)argc, (void)argv, (void)index;
#endif
}

int runAsCore(int argc, char** argv) {
    std::string config;
    std::string line = "cwd=" + PathToUtf8(std::filesystem::current_path()) + " args=";
    for (int i = 1; i < argc; ++i) {
        line += std::string(i > 1 ? " " : "") + argv[i];
        if (std::string(argv[i]) == "-c" && i + 1 < argc) config = argv[i + 1];
    }
    std::printf("%s\n", line.c_str());
    std::fprintf(stderr, "core stderr line\n");
    std::fflush(stdout);
    std::fflush(stderr);
    auto text = ReadFileText(config);
    std::string what = text ? Trimmed(*text) : "";
    if (what.starts_with("exit ")) return std::stoi(what.substr(5));
    if (what.starts_with("chatter ")) {
        std::string kib(1023, 'x');
        for (int i = std::stoi(what.substr(8)); i > 0; --i) std::printf("%s\n", kib.c_str());
        return 0;
    }
    blockForever();
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run") return runAsCore(argc, argv);
    if (mode == "block") blockForever();
    if (mode == "exit") return 0;
    if (mode == "second-instance" && argc == 5) {
        session::InstanceNames names{argv[2], argv[3], argv[4]};
        auto instance = session::AcquireSingleInstance(names);
        if (instance.first) {
            instance.release();
            return 3;
        }
        session::NotifyAlreadyRunning(names);
        return 0;
    }
    if (mode == "start-watchdog") {
        session::StartProxyWatchdog();
        session::StartProxyWatchdog();
        std::printf("started\n");
        std::fflush(stdout);
        blockForever();
    }
    if ((mode == "proxy-watch" || mode == "--proxy-watch") && argc >= 3) {
        useStore(argc, argv, 3);
        session::RunProxyWatch(std::stol(argv[2]));
        return 0;
    }
    if (mode == "cleanup") {
        useStore(argc, argv, 2);
        session::ClearSystemProxyForUninstall();
        return 0;
    }
    std::fprintf(stderr, "session_test_child: unknown mode\n");
    return 2;
}
