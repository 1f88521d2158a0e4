#include "dns/refresh_queue.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>
#include <thread>
#include <utility>

namespace ovrin::dns {
namespace {

using Refresh = std::function<void(const Context&)>;

struct Queue {
    Queue() { renewContext(); }
    void renewContext() { std::tie(ctx, cancel) = Context::Background().withCancel(); }

    std::mutex mu;
    std::condition_variable workersEnded;
    std::deque<std::pair<std::string, Refresh>> pending;
    std::set<std::string> keys;  // queued or running
    size_t workers = 0;
    int failStarts = 0;
    bool draining = false;
    Context ctx = Context::Background();  // what the running refreshes get; a drain cancels it
    std::function<void()> cancel;
};

Queue& queue() {
    static Queue* q = [] {
        // Workers still running when static objects go would use them: the
        // exit waits for them (a short while) unless the program did first.
        std::atexit([] { DrainBackgroundRefreshes(std::chrono::seconds(5)); });
        return new Queue;  // lives for the whole process, workers included
    }();
    return *q;
}

// Takes requests until none is left. The worker count drops under the same
// lock that saw the queue empty, so a request is never left without one; the
// request's captures are gone by then, so a drain that saw the count reach
// zero leaves nothing of them running.
void runWorker() {
    Queue& q = queue();
    std::unique_lock lock(q.mu);
    while (!q.pending.empty()) {
        std::string key = std::move(q.pending.front().first);
        Refresh refresh = std::move(q.pending.front().second);
        q.pending.pop_front();
        Context ctx = q.ctx;
        lock.unlock();
        refresh(ctx);
        refresh = nullptr;
        lock.lock();
        q.keys.erase(key);
    }
    if (--q.workers == 0) q.workersEnded.notify_all();
}

bool startWorkerLocked(Queue& q) {
    if (q.failStarts > 0) {
        --q.failStarts;
        return false;
    }
    try {
        // Detached: a drain waits for the workers through their count.
        std::thread(runWorker).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace

void QueueBackgroundRefresh(std::string key, Refresh refresh) {
    Queue& q = queue();
    std::lock_guard lock(q.mu);
    if (q.draining) return;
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

bool DrainBackgroundRefreshes(std::chrono::milliseconds limit) {
    Queue& q = queue();
    std::unique_lock lock(q.mu);
    q.draining = true;
    for (const auto& [key, refresh] : q.pending) q.keys.erase(key);
    std::deque<std::pair<std::string, Refresh>> dropped = std::move(q.pending);
    q.pending.clear();
    q.cancel();
    bool ended = q.workersEnded.wait_for(lock, limit, [&] { return q.workers == 0; });
    q.renewContext();
    q.draining = false;
    lock.unlock();
    return ended;  // `dropped` goes here, outside the lock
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
