#include "common/EventLoop.h"

#include <poll.h>

#include <cerrno>

namespace kv {

CPoller& CPoller::Main() {
  static CPoller poller;
  return poller;
}

void CPoller::Watch(int fd, unsigned interest, Callback cb) {
  for (auto& e : m_entries) {
    if (e.fd == fd) {
      e.interest = interest;
      e.cb = std::move(cb);
      return;
    }
  }
  m_entries.push_back({fd, interest, std::move(cb)});
}

void CPoller::SetInterest(int fd, unsigned interest) {
  for (auto& e : m_entries)
    if (e.fd == fd) e.interest = interest;
}

void CPoller::Unwatch(int fd) {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].fd == fd) {
      m_entries.erase(m_entries.begin() + static_cast<long>(i));
      return;
    }
  }
}

bool CPoller::Watching(int fd) const {
  for (const auto& e : m_entries)
    if (e.fd == fd) return true;
  return false;
}

int CPoller::Poll(int timeoutMs) {
  // The main loop polls every pass: the descriptor list is kept, not rebuilt.
  m_fds.resize(m_entries.size());
  for (size_t i = 0; i < m_entries.size(); ++i) {
    short ev = 0;
    if (m_entries[i].interest & kRead) ev |= POLLIN;
    if (m_entries[i].interest & kWrite) ev |= POLLOUT;
    m_fds[i] = {m_entries[i].fd, ev, 0};
  }
  int n = ::poll(m_fds.data(), m_fds.size(), timeoutMs);
  if (n <= 0) return 0;
  int ran = 0;
  // Callbacks may change the watch list; walk a copy of the ready set.
  m_ready.assign(m_fds.begin(), m_fds.end());
  for (const auto& p : m_ready) {
    if (!p.revents) continue;
    unsigned ready = 0;
    if (p.revents & (POLLIN | POLLHUP)) ready |= kRead;
    if (p.revents & POLLOUT) ready |= kWrite;
    if (p.revents & (POLLERR | POLLNVAL)) ready |= kError;
    // The entry may have been removed or replaced by an earlier callback.
    for (auto& e : m_entries) {
      if (e.fd == p.fd) {
        Callback cb = e.cb;
        cb(ready);
        ++ran;
        break;
      }
    }
  }
  return ran;
}

}  // namespace kv
