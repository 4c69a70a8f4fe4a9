// A few threads for slow, self-contained work (password hashing) so that the event
// loop never waits for it. Results are handed back through the reactor.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/Reactor.h"

namespace kv::server {

class CWorkQueue {
 public:
  CWorkQueue(CReactor& reactor, int threads);
  ~CWorkQueue();

  // WORK runs on a worker thread; DONE then runs on the reactor's thread.
  void Submit(std::function<void()> work, std::function<void()> done);
  size_t Pending();

 private:
  void Worker();

  CReactor& m_reactor;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> m_jobs;
  std::vector<std::thread> m_threads;
  bool m_stop = false;
};

}  // namespace kv::server
