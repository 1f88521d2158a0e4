/*
 * Tracks threads started by start() and callers entered by enterCaller() in one running_ count
 * under mu_, so waitIdle and the destructor wait for both. Finished threads report their id in
 * finished_, and joinFinished reaps them on the next start or waitIdle. close() only stops new
 * entries.
 */
#include "base/worker_group.h"

#include <algorithm>
#include <system_error>

namespace ovrin {

WorkerGroup::~WorkerGroup() {
    close();
    std::unique_lock lock(mu_);
    // Waits for every worker and caller slot to leave, then joins all threads still held,
    // including finished ones not yet reaped, outside the lock.
    idle_.wait(lock, [&] { return running_ == 0; });
    std::vector<std::thread> threads = std::move(threads_);
    lock.unlock();
    for (auto& t : threads) t.join();
}

bool WorkerGroup::start(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    joinFinished(lock);
    // Counted before the thread exists so a waiter cannot see zero in between; undone if
    // std::thread throws system_error.
    ++running_;
    try {
        threads_.emplace_back([this, fn = std::move(fn)] {
            fn();
            std::lock_guard done(mu_);
            // The report is the worker's last step; mu_ is released as the lambda returns.
            finished_.push_back(std::this_thread::get_id());
            --running_;
            idle_.notify_all();
        });
    } catch (const std::system_error&) {
        --running_;
        return false;
    }
    return true;
}

std::optional<WorkerGroup::CallerSlot> WorkerGroup::enterCaller() {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    ++running_;
    // Each successful entry must be matched by leaveCaller, or waitIdle and the destructor keep
    // waiting.
    return std::optional<CallerSlot>(std::in_place, *this);
}

void WorkerGroup::leaveCaller() {
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
}

void WorkerGroup::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
}

bool WorkerGroup::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

bool WorkerGroup::waitIdle(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mu_);
    bool idle = idle_.wait_for(lock, limit, [&] { return running_ == 0; });
    // Finished threads are reaped whether or not the wait timed out.
    joinFinished(lock);
    return idle;
}

size_t WorkerGroup::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

// Joins the threads that have reported their end; their last step after the
// report is returning, so the join does not wait on work.
void WorkerGroup::joinFinished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> done;
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end()) {
            done.push_back(std::move(*it));
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    finished_.clear();
    // The lock is dropped during the joins so other callers are not held up; finished_ was cleared
    // first, so no thread is joined twice.
    lock.unlock();
    for (auto& t : done) t.join();
    lock.lock();
}

}  // namespace ovrin
