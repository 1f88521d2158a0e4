// Starts threads that wait until told to end, until the system refuses one or
// the limit is running, then prints how many ran at once. Every thread
// reserves the build's stack (the exe header on Windows, RLIMIT_STACK under
// glibc), so in a 32-bit process the address space is what runs out.
//   thread_capacity [LIMIT]   (default 20000)
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    long limit = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    if (limit <= 0) {
        std::fprintf(stderr, "usage: thread_capacity [LIMIT>0]\n");
        return 2;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(limit));
    std::string stop = "limit reached";
    // std::thread reports a refused thread only by throwing.
    try {
        while (static_cast<long>(threads.size()) < limit) {
            threads.emplace_back([&] {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return release; });
            });
        }
    } catch (const std::system_error& e) {
        stop = e.what();
    }
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    std::printf("%zu threads at once, %zu-bit process (stop: %s)\n", threads.size(), sizeof(void*) * 8,
                stop.c_str());
    return 0;
}
