// Shared pieces of the game connection tests: a loopback peer, a poll pump, a
// platform that records message boxes, stream building from the text form.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/EventLoop.h"
#include "common/ProtocolCodec.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/support/Loopback.h"

namespace kv::test {

using Bytes = std::vector<uint8_t>;

// Runs the main poller until PRED holds or MS milliseconds passed.
inline bool PumpUntil(const std::function<bool()>& pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CPoller::Main().Poll(5);
  }
  return true;
}

// A TCP peer on 127.0.0.1 with plain blocking-free POSIX calls.
class CLoopbackPeer {
 public:
  CLoopbackPeer() {
    m_listen = test::ListenLoopback(&m_port, true);
  }
  ~CLoopbackPeer() {
    CloseConn();
    if (m_listen != -1) ::close(m_listen);
  }
  int Port() const { return m_port; }
  int Conn() const { return m_conn; }

  // Accepts the pending connection while pumping the poller.
  bool Accept() {
    return PumpUntil([&] {
      m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK);
      return m_conn != -1;
    });
  }
  void SetReceiveBuffer(int bytes) { ::setsockopt(m_conn, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
  bool SendAll(const Bytes& b) {
    size_t off = 0;
    return PumpUntil([&] {
      ssize_t n = ::send(m_conn, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n > 0) off += static_cast<size_t>(n);
      return off == b.size();
    });
  }
  // Reads until N bytes arrived, pumping the poller so the client keeps sending.
  Bytes ReadExactly(size_t n, int ms = 10000) {
    Bytes out;
    uint8_t buf[65536];
    PumpUntil(
        [&] {
          ssize_t k = ::recv(m_conn, buf, sizeof buf, 0);
          if (k > 0) out.insert(out.end(), buf, buf + k);
          return out.size() >= n;
        },
        ms);
    return out;
  }
  void CloseConn() {
    if (m_conn != -1) ::close(m_conn);
    m_conn = -1;
  }

 private:
  int m_listen = -1;
  int m_conn = -1;
  int m_port = 0;
};

// Headless platform whose message boxes are recorded and answered by the test.
class CTestPlatform : public CHeadlessPlatform {
 public:
  CTestPlatform() : CHeadlessPlatform(Options()) {}
  int MessageBox(const std::string& text, const std::string&, MsgBoxButtons) override {
    boxes.push_back(text);
    return answer;
  }
  std::vector<std::string> boxes;
  int answer = 0;

 private:
  static HeadlessOptions Options() {
    HeadlessOptions o;
    o.fakeClock = true;
    return o;
  }
};

// Command bytes from text-form lines, one per element.
inline Bytes Stream(proto::EDir dir, const std::vector<std::string>& lines) {
  Bytes out;
  for (const auto& l : lines) {
    std::string err;
    EXPECT_TRUE(proto::ParseCommandLine(dir, l, &out, &err)) << l << ": " << err;
  }
  return out;
}
inline Bytes ToClient(const std::vector<std::string>& lines) {
  return Stream(proto::EDir::ToClient, lines);
}

}  // namespace kv::test
