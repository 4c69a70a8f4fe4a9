#include "server/Reactor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/Log.h"

namespace kv::server {

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// Bytes taken from one connection per readiness event, so that a flooding client
// waits its turn behind the others.
constexpr size_t kReadPerEvent = 64 * 1024;

CReactor* g_signalReactor = nullptr;

void OnStopSignal(int) {
  if (g_signalReactor) g_signalReactor->Stop();
}

}  // namespace

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct CReactor::Listener {
  int fd = -1;
  IService* service = nullptr;
  SConnectionLimits limits;
};

// ---- CConnection ----------------------------------------------------------------------

CConnection::CConnection(CReactor& r, int fd, uint64_t id, const sockaddr_in& peer, IService& svc,
                         const SConnectionLimits& limits)
    : m_reactor(r),
      m_fd(fd),
      m_id(id),
      m_peerAddr(ntohl(peer.sin_addr.s_addr)),
      m_service(svc),
      m_limits(limits) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
  m_peerText = std::string(buf) + ":" + std::to_string(ntohs(peer.sin_port));
  m_lastInput = MonotonicMs();
}

void CConnection::Consume(size_t n) {
  if (n >= m_in.size())
    m_in.clear();
  else
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(n));
}

void CConnection::Send(const void* data, size_t size) {
  if (m_closed || m_closing || m_overflow || size == 0) return;
  if (Queued() + size > m_limits.maxOutput) WriteSome();
  if (Queued() + size > m_limits.maxOutput) {
    // A client that does not read must not hold the server's memory or stall others.
    m_overflow = true;
    if (!m_dirty) m_reactor.MarkDirty(this);
    return;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  m_out.insert(m_out.end(), p, p + size);
  if (!m_dirty) m_reactor.MarkDirty(this);
}

void CConnection::WriteSome() {
  // Errors are left for the flush at the end of the loop pass to find.
  while (m_outHead < m_out.size()) {
    ssize_t n = ::send(m_fd, m_out.data() + m_outHead, m_out.size() - m_outHead, MSG_NOSIGNAL);
    if (n <= 0) break;
    m_outHead += static_cast<size_t>(n);
  }
  if (m_outHead == m_out.size()) {
    m_out.clear();
    m_outHead = 0;
  }
}

void CConnection::Close(const char* why) {
  if (m_closed) return;
  m_closed = true;
  if (why) KV_INFO("connection %s closed: %s", m_peerText.c_str(), why);
  epoll_ctl(m_reactor.m_epoll, EPOLL_CTL_DEL, m_fd, nullptr);
  ::close(m_fd);
  m_fd = -1;
  m_service.OnClosed(*this);
  m_reactor.Release(this);
}

void CConnection::CloseAfterFlush() {
  if (m_closed) return;
  // Closed by the flush at the end of the loop pass, never here: the caller may be
  // in the middle of this connection's own command.
  m_closing = true;
  if (!m_dirty) m_reactor.MarkDirty(this);
}

void CConnection::UpdateInterest() {
  if (m_closed) return;
  epoll_event ev{};
  ev.events = (m_closing ? 0u : static_cast<uint32_t>(EPOLLIN)) | (m_wantWrite ? EPOLLOUT : 0u) | EPOLLRDHUP;
  ev.data.ptr = this;
  epoll_ctl(m_reactor.m_epoll, EPOLL_CTL_MOD, m_fd, &ev);
}

void CConnection::Flush() {
  m_dirty = false;
  if (m_closed) return;
  if (m_overflow) {
    Close("output limit reached (client not reading)");
    return;
  }
  while (m_outHead < m_out.size()) {
    ssize_t n = ::send(m_fd, m_out.data() + m_outHead, m_out.size() - m_outHead, MSG_NOSIGNAL);
    if (n > 0) {
      m_outHead += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close("write failed");
    return;
  }
  if (m_outHead == m_out.size()) {
    m_out.clear();
    m_outHead = 0;
    if (m_closing) {
      Close(nullptr);
      return;
    }
  } else if (m_outHead > 64 * 1024 && m_outHead * 2 > m_out.size()) {
    m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(m_outHead));
    m_outHead = 0;
  }
  bool want = m_outHead < m_out.size();
  if (want != m_wantWrite || m_closing) {
    m_wantWrite = want;
    UpdateInterest();
  }
  // Last: the callback may queue more (flushed next pass) or close the connection.
  if (m_writable && !m_closing && Queued() < m_limits.maxOutput / 2) m_writable(*this);
}

void CConnection::OnEvents(uint32_t events) {
  if (m_closed) return;
  if (events & EPOLLOUT) {
    Flush();
    if (m_closed) return;
  }
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    if (m_closing) {
      // Nothing more is read; a peer that went away ends the wait for the flush.
      if (events & (EPOLLHUP | EPOLLERR)) Close(nullptr);
      return;
    }
    size_t total = 0;
    bool eof = false;
    while (total < kReadPerEvent) {
      size_t old = m_in.size();
      m_in.resize(old + kReadChunk);
      ssize_t n = ::recv(m_fd, m_in.data() + old, kReadChunk, 0);
      if (n > 0) {
        m_in.resize(old + static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < kReadChunk) break;
        continue;
      }
      m_in.resize(old);
      if (n == 0) {
        eof = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Close("read failed");
      return;
    }
    if (total > 0) {
      m_lastInput = MonotonicMs();
      if (m_in.size() > m_limits.maxInput) {
        Close("input limit reached");
        return;
      }
      m_service.OnInput(*this);
      if (m_closed) return;
    }
    if (eof) {
      Close(nullptr);
      return;
    }
  }
}

// ---- CReactor -------------------------------------------------------------------------

CReactor::CReactor() {
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the wake-up descriptor
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
}

CReactor::~CReactor() {
  if (g_signalReactor == this) g_signalReactor = nullptr;
  for (auto& c : m_conns) {
    if (c->m_fd >= 0) ::close(c->m_fd);
    c->m_fd = -1;
    c->m_closed = true;
  }
  for (auto& l : m_listeners) ::close(l->fd);
  if (m_wake >= 0) ::close(m_wake);
  if (m_epoll >= 0) ::close(m_epoll);
}

int CReactor::Listen(const std::string& addr, int port, IService& service, const SConnectionLimits& limits,
                     std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return -1;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    if (error) *error = "bad bind address '" + addr + "'";
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 512) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return fail("cannot listen on " + addr + ":" + std::to_string(port));
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  auto l = std::make_unique<Listener>();
  l->fd = fd;
  l->service = &service;
  l->limits = limits;
  epoll_event ev{};
  ev.events = EPOLLIN;
  // Listeners are told apart from connections by the low bit of the pointer.
  ev.data.u64 = reinterpret_cast<uint64_t>(l.get()) | 1u;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
  m_listeners.push_back(std::move(l));
  return ntohs(sa.sin_port);
}

void CReactor::Accept(Listener& l) {
  for (int i = 0; i < 64; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) KV_WARN("accept: %s", std::strerror(errno));
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::unique_ptr<CConnection>(new CConnection(*this, fd, m_nextId++, peer, *l.service, l.limits));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = c.get();
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    CConnection* raw = c.get();
    raw->m_index = m_conns.size();
    m_conns.push_back(std::move(c));
    KV_DEBUG("connection %s opened", raw->Peer().c_str());
    l.service->OnOpen(*raw);
  }
}

CConnection* CReactor::Adopt(int fd, IService& service, const SConnectionLimits& limits) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto c = std::unique_ptr<CConnection>(new CConnection(*this, fd, m_nextId++, peer, service, limits));
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.ptr = c.get();
  if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return nullptr;
  }
  CConnection* raw = c.get();
  raw->m_index = m_conns.size();
  m_conns.push_back(std::move(c));
  service.OnOpen(*raw);
  return raw;
}

void CReactor::MarkDirty(CConnection* c) {
  c->m_dirty = true;
  m_dirty.push_back(c);
}

void CReactor::Release(CConnection* c) {
  size_t i = c->m_index;
  if (i >= m_conns.size() || m_conns[i].get() != c) return;
  // A writable callback may have queued output and then closed: never flush it later.
  std::erase(m_dirty, c);
  // Kept alive until the iteration ends: events of this batch may still name it.
  m_dead.push_back(std::move(m_conns[i]));
  if (i + 1 != m_conns.size()) {
    m_conns[i] = std::move(m_conns.back());
    m_conns[i]->m_index = i;
  }
  m_conns.pop_back();
}

void CReactor::AddTimer(uint64_t periodMs, std::function<void()> fn) {
  if (periodMs == 0) periodMs = 1;
  m_timers.push_back({periodMs, MonotonicMs() + periodMs, std::move(fn)});
}

void CReactor::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(m_postLock);
    m_posted.push_back(std::move(fn));
  }
  uint64_t one = 1;
  ssize_t r = ::write(m_wake, &one, sizeof one);
  (void)r;
}

void CReactor::Stop() {
  m_stop = true;
  uint64_t one = 1;
  ssize_t r = ::write(m_wake, &one, sizeof one);
  (void)r;
}

void CReactor::StopOnSignals() {
  g_signalReactor = this;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void CReactor::ForEachConnection(const std::function<void(CConnection&)>& fn) {
  std::vector<CConnection*> all;
  all.reserve(m_conns.size());
  for (auto& c : m_conns) all.push_back(c.get());
  for (auto* c : all)
    if (!c->Closed()) fn(*c);
}

void CReactor::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> g(m_postLock);
    work.swap(m_posted);
  }
  for (auto& fn : work) fn();
}

void CReactor::RunTimers() {
  uint64_t now = MonotonicMs();
  for (size_t i = 0; i < m_timers.size(); ++i) {
    if (m_timers[i].due > now) continue;
    // A timer that fell behind runs once and starts again from now.
    m_timers[i].due = std::max(m_timers[i].due + m_timers[i].period, now + 1);
    auto fn = m_timers[i].fn;
    fn();
  }
}

void CReactor::FlushDirty() {
  // Flushing may close connections, which never adds to this list.
  std::vector<CConnection*> dirty;
  dirty.swap(m_dirty);
  for (auto* c : dirty) c->Flush();
}

void CReactor::CheckIdle() {
  uint64_t now = MonotonicMs();
  if (now - m_lastIdleCheck < 500) return;
  m_lastIdleCheck = now;
  std::vector<CConnection*> idle;
  for (auto& c : m_conns)
    if (c->m_limits.idleMs && !c->m_closed && now - c->m_lastInput > c->m_limits.idleMs)
      idle.push_back(c.get());
  for (auto* c : idle) c->Close("idle too long");
}

void CReactor::RunOnce(int timeoutMs) {
  epoll_event events[256];
  int timeout = timeoutMs;
  uint64_t now = MonotonicMs();
  for (const auto& t : m_timers) {
    int left = t.due > now ? static_cast<int>(t.due - now) : 0;
    timeout = std::min(timeout, left);
  }
  {
    std::lock_guard<std::mutex> g(m_postLock);
    if (!m_dirty.empty() || !m_posted.empty()) timeout = 0;
  }
  int n = epoll_wait(m_epoll, events, 256, timeout);
  if (n < 0 && errno != EINTR) KV_ERROR("epoll_wait: %s", std::strerror(errno));
  for (int i = 0; i < n; ++i) {
    if (events[i].data.ptr == nullptr) {
      uint64_t v;
      while (::read(m_wake, &v, sizeof v) > 0) {
      }
      continue;
    }
    if (events[i].data.u64 & 1u) {
      Accept(*reinterpret_cast<Listener*>(events[i].data.u64 & ~uint64_t{1}));
      continue;
    }
    static_cast<CConnection*>(events[i].data.ptr)->OnEvents(events[i].events);
  }
  RunPosted();
  RunTimers();
  CheckIdle();
  FlushDirty();
  m_dead.clear();
}

int CReactor::Run() {
  while (!m_stop) RunOnce(500);
  FlushDirty();
  m_dead.clear();
  return 0;
}

}  // namespace kv::server
