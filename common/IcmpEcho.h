// An ICMP echo socket for measuring round trips to the candidate game servers: the
// unprivileged datagram kind where the system allows it, else a raw socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

class CIcmpSocket {
 public:
  enum class Kind { None, Datagram, Raw };
  enum class Result { Ok, TimedOut, Error };

  CIcmpSocket() = default;
  ~CIcmpSocket();
  CIcmpSocket(const CIcmpSocket&) = delete;
  CIcmpSocket& operator=(const CIcmpSocket&) = delete;

  // Opens the socket with send and receive time-outs; None when neither kind can be had.
  Kind Open(int timeoutMs);
  Kind GetKind() const { return m_kind; }
  // Datagram sockets put their own identifier into requests (the local port).
  uint16_t KernelIdentifier() const { return m_kernelId; }
  // The last error number, for the trace lines.
  int LastError() const { return m_error; }

  // Resolves a host name or a dotted address; false when neither works.
  bool Resolve(const std::string& host);
  std::string Address() const;

  Result Send(const uint8_t* data, size_t len, size_t* sent);
  // Raw sockets deliver the IP header in front of the ICMP message; datagram sockets
  // deliver the ICMP message alone.
  Result Receive(uint8_t* buf, size_t cap, size_t* got);

 private:
  int m_fd = -1;
  Kind m_kind = Kind::None;
  uint16_t m_kernelId = 0;
  uint32_t m_addr = 0;  // network order
  int m_error = 0;
};

// Milliseconds of a monotonic clock (the probe's tick count).
uint32_t TickCountMs();

}  // namespace kv
