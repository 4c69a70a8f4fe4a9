// A login server stand-in on loopback: answers each connection with scripted bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::test {

class CFakeServer {
 public:
  struct SScript {
    size_t expect = 0;                        // bytes to read before answering
    std::vector<std::vector<uint8_t>> parts;  // sent one after another
    int pauseMs = 0;                          // between the parts
    bool closeAfter = true;                   // close once answered; else wait for the peer
  };

  explicit CFakeServer(SScript script);
  ~CFakeServer();

  int Port() const { return m_port; }
  // What each connection sent before the answer.
  std::vector<std::vector<uint8_t>> Received() const;
  int Connections() const { return m_connections; }

  // A loopback port that nothing listens on.
  static int UnusedPort();

 private:
  void Run();
  void Serve(int fd);

  SScript m_script;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  mutable std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_received;
  std::thread m_thread;
};

}  // namespace kv::test
