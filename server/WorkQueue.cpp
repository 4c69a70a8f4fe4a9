/*
 * Runs submitted jobs on a fixed set of worker threads, which take them in order from one deque
 * guarded by m_lock. A finished job's DONE is posted to the reactor unless its cancel flag was set
 * by then. Submit wakes one sleeping worker per queued job.
 */
#include "server/WorkQueue.h"

#include <algorithm>

namespace kv::server {

CWorkQueue::CWorkQueue(CReactor& reactor, int threads, size_t maxPending)
    : m_reactor(reactor), m_maxPending(maxPending) {
  // Zero or negative counts still get one worker.
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Worker(); });
}

CWorkQueue::~CWorkQueue() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
    // Jobs not yet taken are dropped without running; a job already running still finishes and
    // posts its DONE before its thread sees the stop.
    m_jobs.clear();
  }
  m_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

bool CWorkQueue::Submit(std::function<void()> work, std::function<void()> done, CancelFlag cancel) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_maxPending && m_jobs.size() >= m_maxPending) {
      // Jobs of clients that went away hold no place.
      std::erase_if(m_jobs, [](const SJob& j) { return j.Cancelled(); });
      if (m_jobs.size() >= m_maxPending) return false;
    }
    m_jobs.push_back({std::move(work), std::move(done), std::move(cancel)});
  }
  m_cv.notify_one();
  return true;
}

size_t CWorkQueue::Pending() {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<size_t>(std::count_if(m_jobs.begin(), m_jobs.end(), [](const SJob& j) { return !j.Cancelled(); }));
}

void CWorkQueue::Worker() {
  for (;;) {
    SJob job;
    {
      std::unique_lock<std::mutex> g(m_lock);
      m_cv.wait(g, [this] { return m_stop || !m_jobs.empty(); });
      if (m_stop) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    if (job.Cancelled()) continue;
    job.work();
    if (job.Cancelled()) continue;
    m_reactor.Post(std::move(job.done));
  }
}

}  // namespace kv::server
