/*
 * A loopback login server that runs on its own thread. The constructor binds a port and starts
 * Run, which accepts one connection at a time and hands it to Serve. Serve reads the scripted byte
 * count, stores what came under the mutex, sends the scripted parts, then closes or waits for the
 * peer. The destructor sets m_stop, which every loop rechecks within 20 ms, and then joins.
 */
#include "FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/Loopback.h"

namespace kv::test {

namespace {

int Listen(int* port) {
  int fd = ListenLoopback(port);
  if (fd < 0) throw std::runtime_error("cannot listen on loopback");
  return fd;
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

CFakeServer::CFakeServer(SScript script) : m_script(std::move(script)) {
  m_listen = Listen(&m_port);
  m_thread = std::thread([this] { Run(); });
}

CFakeServer::~CFakeServer() {
  m_stop = true;
  m_thread.join();
  ::close(m_listen);
}

// Takes a free port by binding it, then closes it, so nothing listens on that port afterwards.
int CFakeServer::UnusedPort() {
  int port = 0;
  int fd = Listen(&port);
  ::close(fd);
  return port;
}

std::vector<std::vector<uint8_t>> CFakeServer::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

void CFakeServer::Run() {
  while (!m_stop) {
    if (!Readable(m_listen, 20)) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++m_connections;
    Serve(fd);
    ::close(fd);
  }
}

void CFakeServer::Serve(int fd) {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  // Stops at expect bytes, on end of stream or on error. One recv takes up to 4096 bytes, so got
  // can hold more than expect.
  while (got.size() < m_script.expect && !m_stop) {
    if (!Readable(fd, 20)) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(got);
  }
  for (size_t i = 0; i < m_script.parts.size(); ++i) {
    if (i && m_script.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_script.pauseMs));
    const auto& p = m_script.parts[i];
    if (!p.empty()) ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
  }
  // With closeAfter false, the loop below drains input until the peer hangs up or the server
  // stops.
  if (m_script.closeAfter) return;
  // Wait for the launcher to hang up.
  while (!m_stop) {
    if (!Readable(fd, 20)) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

}  // namespace kv::test
