// Shared pieces of the intro and login tests: a scripted game server on loopback that
// cuts what the client sends into commands, and the client-wide objects the login uses.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteReader.h"
#include "common/EventLoop.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolFramer.h"
#include "tests/support/Loopback.h"

namespace kv::test {

using Bytes = std::vector<uint8_t>;

// A game server played by the test: accepts one client, reads its commands, sends
// commands written in the protocol's text form.
class CScriptedServer {
 public:
  CScriptedServer() {
    m_listen = test::ListenLoopback(&m_port, true);
  }
  ~CScriptedServer() {
    if (m_conn != -1) ::close(m_conn);
    ::close(m_listen);
  }
  int Port() const { return m_port; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

  // Takes what arrived: accepts the client, cuts its bytes into commands.
  void Pump() {
    if (m_conn == -1) m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK);
    if (m_conn == -1) return;
    for (;;) {
      auto read = [&](uint8_t* dst, size_t n) -> int {
        ssize_t k = ::recv(m_conn, dst, n, 0);
        if (k > 0) return static_cast<int>(k);
        return k == 0 ? -1 : 0;
      };
      auto r = m_framer.Assemble(read);
      if (r != proto::CCommandFramer::EResult::Complete) {
        if (r == proto::CCommandFramer::EResult::Invalid)
          ADD_FAILURE() << "the client sent an invalid command";
        return;
      }
      received.emplace_back(m_framer.Command(), m_framer.Command() + m_framer.CommandSize());
    }
  }
  bool Connected() const { return m_conn != -1; }

  // Sends commands in text form ("1 version=256").
  void Send(const std::vector<std::string>& lines) {
    Bytes out;
    for (const auto& l : lines) {
      std::string err;
      EXPECT_TRUE(proto::ParseCommandLine(proto::EDir::ToClient, l, &out, &err)) << l << ": " << err;
    }
    SendBytes(out);
  }
  template <class T>
  void SendMsg(const T& m) {
    SendBytes(proto::EncodeToBytes(m));
  }
  void SendBytes(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::send(m_conn, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n > 0)
        off += static_cast<size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The command bytes of every command received so far, in order.
  std::vector<Bytes> received;
  std::vector<int> Codes() const {
    std::vector<int> c;
    for (const auto& b : received) c.push_back(b[0]);
    return c;
  }
  // The last received command with that byte, decoded; fails the test when none came.
  template <class T>
  T Last() const {
    T m{};
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if ((*it)[0] != T::kCmd) continue;
      CByteReader r(it->data() + 1, it->size() - 1);
      EXPECT_TRUE(proto::Decode(r, m)) << "command " << int(T::kCmd);
      return m;
    }
    ADD_FAILURE() << "no command " << int(T::kCmd) << " was sent";
    return m;
  }

 private:
  int m_listen = -1;
  int m_conn = -1;
  int m_port = 0;
  proto::CCommandFramer m_framer{proto::EDir::ToServer};
};

// Runs STEP (one frame of the client) until PRED holds, at most MS milliseconds.
inline bool RunUntil(const std::function<void()>& step, const std::function<bool()>& pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CPoller::Main().Poll(1);
    step();
  }
  return true;
}

}  // namespace kv::test
