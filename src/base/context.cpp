/*
 * Each Context shares one State: a mutex and condition variable, a cancelled flag, an optional
 * deadline, weak links to children and the cancel callbacks keyed by id. withCancel makes a child
 * that copies the parent's deadline and, unless the parent is already cancelled, registers in the
 * parent's list, so State::cancel cascades down after running its own callbacks. A deadline never
 * cancels anything: err(), waitDone and sleepFor compare it with the steady clock. removeCallback
 * and cancel share runningID, so a caller may free what a callback captured once removeCallback
 * returns.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ovrin {

// Never destroyed: threads still waiting on a context at exit read them.
const Error& ErrCanceled() {
    // is() compares Data pointers, so a caller recognises this error only through this one object,
    // not through its text.
    static const Error* e = new Error(Error::New("context canceled"));
    return *e;
}

const Error& ErrDeadlineExceeded() {
    static const Error* e = new Error(Error::New("context deadline exceeded"));
    return *e;
}

struct Context::State {
    std::mutex mu;
    std::condition_variable cv;
    bool canceled = false;
    std::optional<SteadyTime> deadline;
    // Weak, so the parent does not keep a dropped child alive; expired entries are pruned in
    // withCancel.
    std::vector<std::weak_ptr<State>> children;
    std::map<uint64_t, std::function<void()>> callbacks;
    uint64_t nextID = 1;
    // The callback being run by cancel() (0: none) and the cancelling thread,
    // so that removeCallback can wait for it to return.
    uint64_t runningID = 0;
    std::thread::id cancelingThread;

    void cancel() {
        std::vector<std::weak_ptr<State>> kids;
        {
            std::lock_guard lock(mu);
            // A second cancel returns here, so callbacks and children are handled once.
            if (canceled) return;
            canceled = true;
            // Children are cancelled after the lock is released, so no parent mutex is held while
            // a child's is taken.
            kids.swap(children);
            // Lets a callback call removeCallback on this same thread without waiting on itself.
            cancelingThread = std::this_thread::get_id();
        }
        // Waiters in waitDone and sleepFor wake before any callback runs.
        cv.notify_all();
        // One callback at a time, taken out under the lock and run outside it.
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mu);
                // Ascending ids run in registration order; onCancel now sees canceled and runs new
                // callbacks itself, so this map only shrinks.
                if (callbacks.empty()) break;
                auto first = callbacks.begin();
                // Set before the lock is dropped, so removeCallback for this id on another thread
                // waits until it is cleared below.
                runningID = first->first;
                fn = std::move(first->second);
                callbacks.erase(first);
            }
            fn();
            {
                std::lock_guard lock(mu);
                runningID = 0;
            }
            cv.notify_all();
        }
        // Own callbacks first, then children; a child already freed is skipped.
        for (auto& w : kids) {
            if (auto k = w.lock()) k->cancel();
        }
    }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

std::pair<Context, std::function<void()>> Context::withCancel() const {
    auto child = std::make_shared<State>();
    bool parentCanceled;
    {
        std::lock_guard lock(s_->mu);
        // withDeadline can only shorten this inherited deadline.
        child->deadline = s_->deadline;
        parentCanceled = s_->canceled;
        if (!parentCanceled) {
            // Drop expired entries so long-lived parents do not grow.
            std::erase_if(s_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
            s_->children.push_back(child);
        }
    }
    // Cancelled outside the parent's lock and never registered with the parent.
    if (parentCanceled) child->cancel();
    std::weak_ptr<State> weak = child;
    // Holds the child weakly: calling it after the child is gone does nothing, and repeated calls
    // are harmless.
    return {Context(child), [weak] {
                if (auto c = weak.lock()) c->cancel();
            }};
}

std::pair<Context, std::function<void()>> Context::withDeadline(SteadyTime deadline) const {
    auto [ctx, cancel] = withCancel();
    {
        std::lock_guard lock(ctx.s_->mu);
        // E.g. inherited t+5s, asked t+10s: stays t+5s; asked t+2s: becomes t+2s.
        if (!ctx.s_->deadline || deadline < *ctx.s_->deadline) ctx.s_->deadline = deadline;
    }
    return {ctx, cancel};
}

std::pair<Context, std::function<void()>> Context::withTimeout(std::chrono::nanoseconds timeout) const {
    return withDeadline(std::chrono::steady_clock::now() + timeout);
}

bool Context::done() const { return err().has_value(); }

std::optional<Error> Context::err() const {
    std::lock_guard lock(s_->mu);
    if (s_->canceled) return ErrCanceled();
    // Checked on every call; passing the deadline fires no onCancel callback.
    if (s_->deadline && std::chrono::steady_clock::now() >= *s_->deadline) return ErrDeadlineExceeded();
    return std::nullopt;
}

std::optional<SteadyTime> Context::deadline() const {
    std::lock_guard lock(s_->mu);
    return s_->deadline;
}

std::optional<std::chrono::nanoseconds> Context::remaining() const {
    auto d = deadline();
    if (!d) return std::nullopt;
    auto left = *d - std::chrono::steady_clock::now();
    // A deadline already 300 ms past gives zero.
    return left > std::chrono::nanoseconds::zero() ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                                                   : std::chrono::nanoseconds::zero();
}

bool Context::waitDone(std::chrono::nanoseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(s_->mu);
    // The predicate only sees cancellation, so waking at the deadline is reported by done() below.
    if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
    s_->cv.wait_until(lock, until, [&] { return s_->canceled; });
    lock.unlock();
    return done();
}

bool Context::sleepFor(std::chrono::nanoseconds d) const {
    auto until = std::chrono::steady_clock::now() + d;
    std::unique_lock lock(s_->mu);
    // E.g. deadline 1 s away, d = 3 s: wakes at the deadline and returns false though nothing
    // cancelled it.
    bool hitDeadline = s_->deadline && *s_->deadline <= until;
    auto wakeAt = hitDeadline ? *s_->deadline : until;
    bool canceled = s_->cv.wait_until(lock, wakeAt, [&] { return s_->canceled; });
    return !canceled && !hitDeadline;
}

uint64_t Context::onCancel(std::function<void()> fn) const {
    uint64_t id;
    {
        std::lock_guard lock(s_->mu);
        // The id is used up even when already cancelled, so ids stay unique; removeCallback with
        // it finds nothing.
        id = s_->nextID++;
        if (!s_->canceled) {
            s_->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    // Run on the caller's thread, outside the lock.
    fn();
    return id;
}

void Context::removeCallback(uint64_t id) const {
    std::unique_lock lock(s_->mu);
    s_->callbacks.erase(id);
    // A callback running on another thread may still use what it captured.
    if (s_->cancelingThread != std::this_thread::get_id()) {
        // Returns at once unless this id is the one cancel is running right now.
        s_->cv.wait(lock, [&] { return s_->runningID != id; });
    }
}

}  // namespace ovrin
