// Readiness of file descriptors, delivered as callbacks on the thread that calls
// Poll. The programs' main loops poll this between frames, so socket events are
// handled on the main thread, in order, like window messages.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kv {

class CPoller {
 public:
  enum : unsigned { kRead = 1, kWrite = 2, kError = 4 };
  using Callback = std::function<void(unsigned events)>;

  // The poller the programs' main loops and the sockets share.
  static CPoller& Main();

  // Registers or changes the interest of FD; the callback gets the ready set.
  void Watch(int fd, unsigned interest, Callback cb);
  void SetInterest(int fd, unsigned interest);
  void Unwatch(int fd);
  bool Watching(int fd) const;
  size_t Count() const { return m_entries.size(); }

  // Waits up to timeoutMs (0: just look, -1: forever) and runs the callbacks of
  // ready descriptors. Returns the number of callbacks run. Callbacks may watch and
  // unwatch descriptors.
  int Poll(int timeoutMs);

 private:
  struct Entry {
    int fd;
    unsigned interest;
    Callback cb;
  };
  std::vector<Entry> m_entries;
  std::vector<pollfd> m_fds, m_ready;
};

}  // namespace kv
