// The one process-wide queue of background host refreshes (the start-up warm
// of the disk cache, due entries met by Resolve, RecalibrateHost). A
// subscription of a few hundred hosts started after an hour away would
// otherwise start a refresh thread plus two hop threads per host at once;
// here at most ten refreshes run, one per host, on up to ten workers that
// end when the queue is empty.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ovrin::dns {

constexpr size_t kMaxBackgroundRefreshes = 10;

// Queues `refresh` under `key` unless a refresh with that key is already
// queued or running. A worker is started when fewer than ten run; when none
// runs and none can be started, the request is dropped (the entry stays due
// and the next request tries again). Never blocks on a lookup.
void QueueBackgroundRefresh(std::string key, std::function<void()> refresh);

// Requests queued or running, for tests and benchmarks.
size_t BackgroundRefreshesPending();

// Test seam: makes the next `n` worker starts fail as if the system had
// refused the thread.
void FailNextRefreshWorkerStartsForTest(int n);

}  // namespace ovrin::dns
