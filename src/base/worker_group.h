// A counted group of worker threads that its owner can wait for, so that no
// worker outlives the object it works on. After close() the group starts
// nothing more; waiting joins every finished thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ovrin {

class WorkerGroup {
public:
    // A caller's thread counted as a worker while it works on the owner
    // (see enterCaller); leaves the group when it ends.
    class CallerSlot {
    public:
        explicit CallerSlot(WorkerGroup& group) : group_(&group) {}
        CallerSlot(CallerSlot&& o) noexcept : group_(o.group_) { o.group_ = nullptr; }
        CallerSlot(const CallerSlot&) = delete;
        CallerSlot& operator=(const CallerSlot&) = delete;
        CallerSlot& operator=(CallerSlot&&) = delete;
        ~CallerSlot() {
            if (group_) group_->leaveCaller();
        }

    private:
        WorkerGroup* group_;
    };

    WorkerGroup() = default;
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;
    // Closes the group and waits for every worker, without limit.
    ~WorkerGroup();

    // Runs `fn` on a new thread. False when the group is closed or the
    // system refused the thread; `fn` then never runs.
    bool start(std::function<void()> fn);
    // Counts the calling thread as a running worker until the slot ends,
    // so that waitIdle waits for a long call made on a thread of the
    // caller's own. Empty when the group is closed.
    std::optional<CallerSlot> enterCaller();
    // Refuses further starts.
    void close();
    bool closed() const;
    // Waits until no worker runs or `limit` passes; true when none runs.
    bool waitIdle(std::chrono::nanoseconds limit);
    size_t running() const;

private:
    void joinFinished(std::unique_lock<std::mutex>& lock);
    void leaveCaller();

    mutable std::mutex mu_;
    std::condition_variable idle_;
    bool closed_ = false;
    size_t running_ = 0;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
};

}  // namespace ovrin
