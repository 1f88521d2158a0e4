// The one process-wide queue of background host refreshes (the start-up warm
// of the disk cache, due entries met by Resolve, RecalibrateHost). A
// subscription of a few hundred hosts started after an hour away would
// otherwise start a refresh thread plus two hop threads per host at once;
// here at most ten refreshes run, one per host, on up to ten workers that
// end when the queue is empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/context.h"

namespace ovrin::dns {

constexpr size_t kMaxBackgroundRefreshes = 10;

// Queues `refresh` under `key` unless a refresh with that key is already
// queued or running. A worker is started when fewer than ten run; when none
// runs and none can be started, the request is dropped (the entry stays due
// and the next request tries again). Never blocks on a lookup. The refresh
// gets a context that a drain cancels.
void QueueBackgroundRefresh(std::string key, std::function<void(const Context&)> refresh);

// Drops the queued refreshes, cancels the running ones and waits up to
// `limit` for every worker to end; requests made meanwhile are dropped.
// Returns whether they all ended. Run when the program ends (the workers use
// process-wide state that the end of the program takes down), and again at
// exit for whoever did not; the queue takes requests again afterwards.
bool DrainBackgroundRefreshes(std::chrono::milliseconds limit);

// Requests queued or running, for tests and benchmarks.
size_t BackgroundRefreshesPending();

// Test seam: makes the next `n` worker starts fail as if the system had
// refused the thread.
void FailNextRefreshWorkerStartsForTest(int n);

}  // namespace ovrin::dns
