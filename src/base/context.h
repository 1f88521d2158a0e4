// Cancellation context: a cancel signal with an optional deadline. Children
// are cancelled with their parent and may carry a shorter deadline. Every
// blocking network or wait operation takes one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace ovrin {

using SteadyTime = std::chrono::steady_clock::time_point;

// The two errors a context reports, compared by identity.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context {
public:
    // A context that is never cancelled and has no deadline.
    static Context Background();

    // A child that is cancelled with this context or by the returned cancel.
    std::pair<Context, std::function<void()>> withCancel() const;
    // A child with a deadline no later than `deadline`.
    std::pair<Context, std::function<void()>> withDeadline(SteadyTime deadline) const;
    std::pair<Context, std::function<void()>> withTimeout(std::chrono::nanoseconds timeout) const;

    // True once cancelled or past the deadline.
    bool done() const;
    // The reason once done(): ErrCanceled or ErrDeadlineExceeded; else empty.
    std::optional<Error> err() const;
    std::optional<SteadyTime> deadline() const;
    // Time left until the deadline (zero when past), or nullopt without one.
    std::optional<std::chrono::nanoseconds> remaining() const;

    // Sleeps for `d` or until done; returns false when woken by done().
    bool sleepFor(std::chrono::nanoseconds d) const;
    // Waits until done (or until `limit` passes); returns done().
    bool waitDone(std::chrono::nanoseconds limit) const;

    // Calls `fn` once when the context is cancelled (at once if it already
    // is). Deadlines are noticed by done()/waits, not by this callback.
    // Returns an id for removeCallback.
    uint64_t onCancel(std::function<void()> fn) const;
    // Unregisters a callback. When it is running on another thread at that
    // moment, waits until it has returned, so what it captured may be freed
    // afterwards.
    void removeCallback(uint64_t id) const;

    struct State;

private:
    explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
};

}  // namespace ovrin
