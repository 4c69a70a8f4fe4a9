/*
 * Wraps one ICMP socket: Open picks the unprivileged datagram kind or falls back to raw, sets
 * time-outs and learns the datagram identifier. Resolve stores the target's IPv4 address, which
 * Send then uses and Address prints. Send and Receive report an expired time-out as TimedOut and
 * other failures as Error, keeping the errno for LastError.
 */
#include "common/IcmpEcho.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

uint32_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncated to 32 bits, the count wraps after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

CIcmpSocket::~CIcmpSocket() {
  if (m_fd >= 0) ::close(m_fd);
}

CIcmpSocket::Kind CIcmpSocket::Open(int timeoutMs) {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  m_kind = Kind::Datagram;
  if (m_fd < 0) {
    // Raw ICMP sockets usually need extra privilege; only when both kinds fail is the kind None.
    m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    m_kind = Kind::Raw;
  }
  if (m_fd < 0) {
    m_error = errno;
    m_kind = Kind::None;
    return m_kind;
  }
  // Milliseconds split into seconds and microseconds: 1500 gives 1 s and 500000 us.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    m_error = errno;
    ::close(m_fd);
    m_fd = -1;
    m_kind = Kind::None;
    return m_kind;
  }
  if (m_kind == Kind::Datagram) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
      m_kernelId = ntohs(local.sin_port);
  }
  return m_kind;
}

bool CIcmpSocket::Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  // The first IPv4 result is taken; the dotted-address parse only runs when the lookup fails.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
    m_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return true;
  }
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
    m_addr = a.s_addr;
    return true;
  }
  return false;
}

std::string CIcmpSocket::Address() const {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = m_addr;
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

CIcmpSocket::Result CIcmpSocket::Send(const uint8_t* data, size_t len, size_t* sent) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = m_addr;
  ssize_t n = ::sendto(m_fd, data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n < 0) {
    m_error = errno;
    // With SO_SNDTIMEO set, an expired wait fails with EAGAIN or EWOULDBLOCK, which is reported as
    // a time-out rather than an error.
    return m_error == EAGAIN || m_error == EWOULDBLOCK ? Result::TimedOut : Result::Error;
  }
  *sent = static_cast<size_t>(n);
  return Result::Ok;
}

CIcmpSocket::Result CIcmpSocket::Receive(uint8_t* buf, size_t cap, size_t* got) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(m_fd, buf, cap, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) {
    m_error = errno;
    return m_error == EAGAIN || m_error == EWOULDBLOCK ? Result::TimedOut : Result::Error;
  }
  *got = static_cast<size_t>(n);
  return Result::Ok;
}

}  // namespace kv
