#include "dns/refresh_queue.h"

#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace ovrin::dns {
namespace {

struct Queue {
    std::mutex mu;
    std::deque<std::pair<std::string, std::function<void()>>> pending;
    std::set<std::string> keys;  // queued or running
    size_t workers = 0;
    int failStarts = 0;
};

Queue& queue() {
    static Queue* q = new Queue;  // lives for the whole process, workers included
    return *q;
}

// Takes requests until none is left. The worker count drops under the same
// lock that saw the queue empty, so a request is never left without one.
void runWorker() {
    Queue& q = queue();
    std::unique_lock lock(q.mu);
    while (!q.pending.empty()) {
        auto [key, refresh] = std::move(q.pending.front());
        q.pending.pop_front();
        lock.unlock();
        refresh();
        lock.lock();
        q.keys.erase(key);
    }
    --q.workers;
}

bool startWorkerLocked(Queue& q) {
    if (q.failStarts > 0) {
        --q.failStarts;
        return false;
    }
    try {
        // Detached: the worker uses only the queue and what its requests
        // hold, all of which live as long as the process.
        std::thread(runWorker).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace

void QueueBackgroundRefresh(std::string key, std::function<void()> refresh) {
    Queue& q = queue();
    std::lock_guard lock(q.mu);
    if (!q.keys.insert(key).second) return;
    q.pending.emplace_back(key, std::move(refresh));
    if (q.workers >= kMaxBackgroundRefreshes) return;
    ++q.workers;
    if (startWorkerLocked(q)) return;
    --q.workers;
    if (q.workers > 0) return;  // a running worker takes it
    // With no worker the queue was empty before: only this request is dropped.
    q.pending.pop_back();
    q.keys.erase(key);
}

size_t BackgroundRefreshesPending() {
    std::lock_guard lock(queue().mu);
    return queue().keys.size();
}

void FailNextRefreshWorkerStartsForTest(int n) {
    std::lock_guard lock(queue().mu);
    queue().failStarts = n;
}

}  // namespace ovrin::dns
