#include "server/WorkQueue.h"

namespace kv::server {

CWorkQueue::CWorkQueue(CReactor& reactor, int threads) : m_reactor(reactor) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Worker(); });
}

CWorkQueue::~CWorkQueue() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
    m_jobs.clear();
  }
  m_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

void CWorkQueue::Submit(std::function<void()> work, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_jobs.emplace_back(std::move(work), std::move(done));
  }
  m_cv.notify_one();
}

size_t CWorkQueue::Pending() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_jobs.size();
}

void CWorkQueue::Worker() {
  for (;;) {
    std::pair<std::function<void()>, std::function<void()>> job;
    {
      std::unique_lock<std::mutex> g(m_lock);
      m_cv.wait(g, [this] { return m_stop || !m_jobs.empty(); });
      if (m_stop) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job.first();
    m_reactor.Post(std::move(job.second));
  }
}

}  // namespace kv::server
