// The App lock as the App's own code takes it: on every release the view
// that the getters read is published again, so it never lags the fields.
#pragma once

#include <mutex>

#include "core/app.h"

namespace ovrin::core {

class App::StateLock {
public:
    explicit StateLock(App& app) : app_(app), lock_(app.mu) {}
    ~StateLock() {
        if (lock_.owns_lock()) app_.publishViewUnlocked();
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    void unlock() {
        app_.publishViewUnlocked();
        lock_.unlock();
    }
    void lock() { lock_.lock(); }

private:
    App& app_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace ovrin::core
