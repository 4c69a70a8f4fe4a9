// A few threads for slow, self-contained work (password hashing) so that the event
// loop never waits for it. Results are handed back through the reactor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/Reactor.h"

namespace kv::server {

// Set by the owner of a job when its result is no longer wanted (the connection
// closed): the work is skipped and DONE never runs.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag MakeCancelFlag() {
  return std::make_shared<std::atomic<bool>>(false);
}

class CWorkQueue {
 public:
  // MAXPENDING: jobs waiting for a thread at most; 0 for no limit.
  CWorkQueue(CReactor& reactor, int threads, size_t maxPending = 0);
  ~CWorkQueue();

  // WORK runs on a worker thread; DONE then runs on the reactor's thread. False, and
  // nothing queued, when MAXPENDING jobs are waiting already.
  bool Submit(std::function<void()> work, std::function<void()> done, CancelFlag cancel = nullptr);
  // Jobs waiting for a thread, cancelled ones not counted.
  size_t Pending();

 private:
  struct SJob {
    std::function<void()> work, done;
    CancelFlag cancel;
    bool Cancelled() const { return cancel && cancel->load(); }
  };
  void Worker();

  CReactor& m_reactor;
  size_t m_maxPending;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<SJob> m_jobs;
  std::vector<std::thread> m_threads;
  bool m_stop = false;
};

}  // namespace kv::server
