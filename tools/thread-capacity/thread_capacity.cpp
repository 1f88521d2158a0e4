// Starts threads that wait until told to end, until the system refuses one or
// the limit is running, then prints how many ran at once and the stack a
// started thread reserved (the exe header's reserve on Windows, RLIMIT_STACK
// under glibc). In a 32-bit process the address space is what runs out.
//   thread_capacity [LIMIT]   (default 20000)
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The stack the calling thread reserved, in bytes.
size_t ownStackReserve() {
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(&mbi, &mbi, sizeof mbi);
    auto top = reinterpret_cast<const char*>(reinterpret_cast<const NT_TIB*>(NtCurrentTeb())->StackBase);
    return static_cast<size_t>(top - static_cast<const char*>(mbi.AllocationBase));
#else
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    long limit = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    if (limit <= 0) {
        std::fprintf(stderr, "usage: thread_capacity [LIMIT>0]\n");
        return 2;
    }
    size_t workerReserve = 0;
    std::thread([&] { workerReserve = ownStackReserve(); }).join();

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
    std::printf("%zu-bit process, %zu KiB stack reserve per worker: %zu threads at once (stop: %s)\n",
                sizeof(void*) * 8, workerReserve / 1024, threads.size(), stop.c_str());
    return 0;
}
