/*
 * Runs a single-threaded epoll loop that accepts TCP connections, buffers each connection's input
 * for its service and queues the service's output. Output is written at the end of each loop pass.
 * Each RunOnce waits for events and dispatches them to the wake-up eventfd, to a listener (tagged
 * by the low pointer bit) or to a connection. It then runs posted work and timers, resumes paused
 * accepting, closes idle connections, flushes connections marked dirty, and frees those closed
 * during the pass. Send and CloseAfterFlush only mark a connection dirty. Release parks a closed
 * connection on a dead list so later events in the same batch can still dereference it. Post may
 * be called from other threads and Stop from a signal handler; both wake the wait through the
 * eventfd.
 */
#include "server/Reactor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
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

// Size of the stack buffer each recv fills; it is also the capacity above which an emptied input
// buffer is released.
constexpr size_t kReadChunk = 16 * 1024;
// Bytes taken from one connection per readiness event, so that a flooding client
// waits its turn behind the others.
constexpr size_t kReadPerEvent = 64 * 1024;

// The reactor that SIGTERM and SIGINT stop; it is set by StopOnSignals and cleared by that
// reactor's destructor.
CReactor* g_signalReactor = nullptr;

void OnStopSignal(int) {
  if (g_signalReactor) g_signalReactor->Stop();
}

}  // namespace

// Uses the monotonic clock, so wall-clock changes never move deadlines; for example 12 s and
// 345678901 ns gives 12345.
uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct CReactor::Listener {
  int fd = -1;
  IService* service = nullptr;
  SConnectionLimits limits;
  std::unordered_map<uint32_t, size_t> perAddress;  // open connections by peer address
};

// ---- CConnection ----------------------------------------------------------------------

CConnection::CConnection(CReactor& r, int fd, uint64_t id, uint32_t peerAddr, std::string peerText,
                         IService& svc, const SConnectionLimits& limits)
    : m_reactor(r),
      m_fd(fd),
      m_id(id),
      m_peerAddr(peerAddr),
      m_peerText(std::move(peerText)),
      m_service(svc),
      m_limits(limits) {
  // The idle clock starts at creation. A deadlineMs of zero sets no deadline; otherwise CheckIdle
  // closes the connection once now passes m_deadline.
  m_lastInput = MonotonicMs();
  if (limits.deadlineMs) m_deadline = m_lastInput + limits.deadlineMs;
}

// Drops the first n bytes once the service has parsed them; an n at or beyond the buffer size
// simply empties it.
void CConnection::Consume(size_t n) {
  if (n >= m_in.size()) {
    m_in.clear();
    // What a long command took is given back: a quiet connection holds next to nothing.
    if (m_in.capacity() > kReadChunk) std::vector<uint8_t>().swap(m_in);
  } else {
    // Erasing from the front shifts the remaining bytes down, once per Consume.
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(n));
  }
}

// Only queues bytes, unless they would cross maxOutput; then WriteSome drains first. Example:
// maxOutput 100 with 80 queued and 30 to send: if WriteSome leaves 20 queued, the 30 fit; if 80
// remain, the connection overflows.
void CConnection::Send(const void* data, size_t size) {
  // After close, CloseAfterFlush or overflow, any later output is dropped without notice.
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

// Sends straight away as much as the socket accepts and stops at the first send that returns zero
// or fails, without looking at errno.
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
  CloseLogged(why, false);
}

// Repeated calls do nothing. The descriptor leaves epoll before it is closed. OnClosed runs while
// the object is still whole, and only then does Release move it to the dead list.
void CConnection::CloseLogged(const char* why, bool quiet) {
  if (m_closed) return;
  m_closed = true;
  if (why) {
    if (quiet)
      KV_DEBUG("connection %s closed: %s", m_peerText.c_str(), why);
    else
      KV_INFO("connection %s closed: %s", m_peerText.c_str(), why);
  }
  epoll_ctl(m_reactor.m_epoll, EPOLL_CTL_DEL, m_fd, nullptr);
  ::close(m_fd);
  m_fd = -1;
  m_service.OnClosed(*this);
  m_reactor.Release(this);
}

// Input stops, because UpdateInterest drops EPOLLIN while closing, but queued output is still
// sent; Flush closes once the queue is empty.
void CConnection::CloseAfterFlush() {
  if (m_closed) return;
  // Closed by the flush at the end of the loop pass, never here: the caller may be
  // in the middle of this connection's own command.
  m_closing = true;
  if (!m_dirty) m_reactor.MarkDirty(this);
}

// EPOLLIN is requested only while not closing and EPOLLOUT only while output waits; EPOLLRDHUP is
// always requested so a peer's shutdown is seen.
void CConnection::UpdateInterest() {
  if (m_closed) return;
  epoll_event ev{};
  ev.events = (m_closing ? 0u : static_cast<uint32_t>(EPOLLIN)) | (m_wantWrite ? EPOLLOUT : 0u) | EPOLLRDHUP;
  ev.data.ptr = this;
  epoll_ctl(m_reactor.m_epoll, EPOLL_CTL_MOD, m_fd, &ev);
}

void CConnection::Flush() {
  // Cleared first so that a Send from the writable callback below can mark the connection dirty
  // again for the next pass.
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
    // EINTR retries and EAGAIN leaves the rest for EPOLLOUT; a zero-byte send or any other error
    // closes the connection.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close("write failed");
    return;
  }
  // A closing connection is closed only once every queued byte has gone.
  if (m_outHead == m_out.size()) {
    m_out.clear();
    m_outHead = 0;
    if (m_closing) {
      Close(nullptr);
      return;
    }
  } else if (m_outHead > 64 * 1024 && m_outHead * 2 > m_out.size()) {
    // Compacts only past 64 KiB sent and more than half the vector: 70000 sent of 100000 compacts,
    // 70000 of 200000 does not, so the erase stays rare.
    m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(m_outHead));
    m_outHead = 0;
  }
  bool want = m_outHead < m_out.size();
  // Also re-registers while closing, so EPOLLIN is withdrawn as soon as closing starts.
  if (want != m_wantWrite || m_closing) {
    m_wantWrite = want;
    UpdateInterest();
  }
  // Last: the callback may queue more (flushed next pass) or close the connection.
  if (m_writable && !m_closing && Queued() < m_limits.maxOutput / 2) m_writable(*this);
}

void CConnection::OnEvents(uint32_t events) {
  if (m_closed) return;
  // Writability is handled first; a write failure closes the connection, and then nothing is read.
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
    // Read aside and keep only what came, so that a connection holds the bytes it sent
    // and not a read buffer's worth.
    uint8_t chunk[kReadChunk];
    // At most kReadPerEvent bytes per event; level-triggered epoll reports the rest on a later
    // pass.
    while (total < kReadPerEvent) {
      ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        m_in.insert(m_in.end(), chunk, chunk + n);
        total += static_cast<size_t>(n);
        // Stops reading once over maxInput; the check after the loop then closes the connection.
        if (m_in.size() > m_limits.maxInput) break;
        // A short read means the socket is empty for now, which saves a recv that would return
        // EAGAIN; 16384 bytes continues the loop, 500 stops it.
        if (static_cast<size_t>(n) < kReadChunk) break;
        continue;
      }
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
      // OnInput sees all unconsumed bytes, including those left from earlier calls; end of stream
      // is handled afterwards so the final bytes are processed before the close.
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
  // The spare /dev/null descriptors are held in reserve; PauseAccepting closes them to free
  // descriptor slots.
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  // A null pointer marks the eventfd; connections and listeners are never registered with null.
  ev.data.ptr = nullptr;  // the wake-up descriptor
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
  for (int& fd : m_spare) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Closes every descriptor without calling any service's OnClosed; connections are only marked
// closed.
CReactor::~CReactor() {
  if (g_signalReactor == this) g_signalReactor = nullptr;
  for (auto& c : m_conns) {
    if (c->m_fd >= 0) ::close(c->m_fd);
    c->m_fd = -1;
    c->m_closed = true;
  }
  for (auto& l : m_listeners) ::close(l->fd);
  for (int fd : m_spare)
    if (fd >= 0) ::close(fd);
  if (m_wake >= 0) ::close(m_wake);
  if (m_epoll >= 0) ::close(m_epoll);
}

int CReactor::Listen(const std::string& addr, int port, IService& service, const SConnectionLimits& limits,
                     std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return -1;
  };
  // A host name or an IPv4 or IPv6 address; "[::1]" is taken as well as "::1".
  std::string host = addr;
  // Strips IPv6 brackets; the size check leaves "[]" as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV because the port is passed as a decimal string.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service_port = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), service_port.c_str(), &hints, &found);
  if (gai != 0 || !found) {
    if (error) *error = "bad bind address '" + addr + "': " + gai_strerror(gai);
    return -1;
  }
  int fd = -1;
  int lastErrno = 0;
  // Tries the resolved addresses in order until one binds and listens; lastErrno keeps the last
  // failure for the message.
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    int one = 1;
    // SO_REUSEADDR lets a restart bind while old connections on the port are in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6) {
      // "::" takes IPv4 players too.
      int zero = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 512) != 0) {
      lastErrno = errno;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    errno = lastErrno;
    return fail("cannot listen on " + addr + ":" + std::to_string(port));
  }
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  // With port 0 the kernel picks a free port; getsockname reads the port actually bound, which is
  // returned.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  int bound = sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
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
  return bound;
}

// Maps a peer to a 32-bit key for per-address counting and writes "a.b.c.d:port" or "[v6]:port"
// into text. IPv4 and v4-mapped IPv6 peers both yield the host-order IPv4 address.
uint32_t CReactor::AddressNumber(const sockaddr_storage& peer, std::string* text) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
    *text = std::string(buf) + ":" + std::to_string(ntohs(v4.sin_port));
    return ntohl(v4.sin_addr.s_addr);
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    in_addr a;
    std::memcpy(&a, v6.sin6_addr.s6_addr + 12, 4);
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    *text = std::string(buf) + ":" + std::to_string(ntohs(v6.sin6_port));
    return ntohl(a.s_addr);
  }
  inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf);
  *text = "[" + std::string(buf) + "]:" + std::to_string(ntohs(v6.sin6_port));
  // Other IPv6 addresses are keyed by their 16 raw bytes and numbered upward from 0xF0000000; the
  // same address keeps its number until the table is reset.
  std::string key(reinterpret_cast<const char*>(v6.sin6_addr.s6_addr), 16);
  auto it = m_v6Numbers.find(key);
  if (it != m_v6Numbers.end()) return it->second;
  if (m_v6Numbers.size() >= 65536 || m_nextV6Number == 0) {
    // Forget the addresses of peers that went away; the numbers start over.
    m_v6Numbers.clear();
    m_nextV6Number = 0xF0000000u;
  }
  uint32_t n = m_nextV6Number++;
  m_v6Numbers.emplace(std::move(key), n);
  return n;
}

// A limit of zero means no limit. Example: with maxPerAddress 3 and three connections open from an
// address, the fourth is refused.
bool CReactor::Admit(Listener& l, uint32_t addr) {
  if (m_maxConnections && m_conns.size() >= m_maxConnections) return false;
  if (l.limits.maxPerAddress) {
    auto it = l.perAddress.find(addr);
    if (it != l.perAddress.end() && it->second >= l.limits.maxPerAddress) return false;
  }
  return true;
}

// Registers every listener with no events until m_acceptResume; the zeroed event mask is what
// silences them.
void CReactor::PauseAccepting(uint64_t now, int error) {
  m_acceptResume = now + m_acceptPauseMs;
  for (int& fd : m_spare) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // The listeners stay readable while the backlog is full: without this the loop
  // would spin on them, and log every turn.
  for (auto& l : m_listeners) {
    epoll_event ev{};
    ev.data.u64 = reinterpret_cast<uint64_t>(l.get()) | 1u;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, l->fd, &ev);
  }
  if (!m_acceptErrorLogged)
    KV_WARN("accept: %s (%zu connections open); accepting again in %llu ms, logged once until it works",
            std::strerror(error), m_conns.size(), static_cast<unsigned long long>(m_acceptPauseMs));
  m_acceptErrorLogged = true;
}

// Reopens each spare; if any cannot be opened, the pause is extended by another m_acceptPauseMs.
void CReactor::ResumeAccepting() {
  // Still short: the spares come first, or the next accept takes them again.
  for (int& fd : m_spare) {
    if (fd < 0) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      m_acceptResume = MonotonicMs() + m_acceptPauseMs;
      return;
    }
  }
  m_acceptResume = 0;
  for (auto& l : m_listeners) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = reinterpret_cast<uint64_t>(l.get()) | 1u;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, l->fd, &ev);
  }
}

void CReactor::Accept(Listener& l) {
  if (m_acceptResume) return;
  // At most 64 accepts per event; connections left in the backlog are reported again on the next
  // pass.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED means the peer gave up while waiting in the backlog, so the next one is
      // tried.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        PauseAccepting(MonotonicMs(), errno);
        return;
      }
      KV_WARN("accept: %s", std::strerror(errno));
      return;
    }
    // A successful accept re-arms the one-time pause warning.
    m_acceptErrorLogged = false;
    std::string text;
    uint32_t addr = AddressNumber(peer, &text);
    if (!Admit(l, addr)) {
      // Closed at once: the peer learns now instead of waiting in the backlog.
      ::close(fd);
      ++m_refused;
      uint64_t now = MonotonicMs();
      // Refusals are logged at most once per 10 s, each time with the running count.
      if (m_refusedLogged == 0 || now - m_refusedLogged >= 10000) {
        KV_WARN("connection %s refused: %s (%llu refused so far)", text.c_str(),
                m_maxConnections && m_conns.size() >= m_maxConnections ? "connection limit reached"
                                                                       : "too many from that address",
                static_cast<unsigned long long>(m_refused));
        m_refusedLogged = now;
      }
      continue;
    }
    // TCP_NODELAY is set for TCP peers only, so small commands go out without delay.
    if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    auto c = std::unique_ptr<CConnection>(
        new CConnection(*this, fd, m_nextId++, addr, std::move(text), *l.service, l.limits));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = c.get();
    // If registration fails, the unique_ptr destroys the connection and OnOpen is never called.
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    CConnection* raw = c.get();
    // m_index is the connection's position in m_conns, which lets Release remove it in constant
    // time.
    raw->m_index = m_conns.size();
    raw->m_listener = &l;
    // This count is raised only after registration succeeds, and Release lowers it.
    ++l.perAddress[addr];
    m_conns.push_back(std::move(c));
    KV_DEBUG("connection %s opened", raw->Peer().c_str());
    l.service->OnOpen(*raw);
  }
}

// Serves an already-open descriptor with no listener, so neither admission limits nor per-address
// counts apply; the peer is recorded as loopback.
CConnection* CReactor::Adopt(int fd, IService& service, const SConnectionLimits& limits) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto c = std::unique_ptr<CConnection>(
      new CConnection(*this, fd, m_nextId++, INADDR_LOOPBACK, "127.0.0.1:0", service, limits));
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

// Callers test m_dirty first, so each connection is listed at most once.
void CReactor::MarkDirty(CConnection* c) {
  c->m_dirty = true;
  m_dirty.push_back(c);
}

void CReactor::Release(CConnection* c) {
  size_t i = c->m_index;
  // Ignores a connection that m_conns does not hold at its index.
  if (i >= m_conns.size() || m_conns[i].get() != c) return;
  if (c->m_listener) {
    auto& counts = static_cast<Listener*>(c->m_listener)->perAddress;
    auto it = counts.find(c->m_peerAddr);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
    c->m_listener = nullptr;
  }
  // A writable callback may have queued output and then closed: never flush it later.
  std::erase(m_dirty, c);
  // Kept alive until the iteration ends: events of this batch may still name it.
  m_dead.push_back(std::move(m_conns[i]));
  // Swap-and-pop: the last connection fills the vacated slot and takes its index.
  if (i + 1 != m_conns.size()) {
    m_conns[i] = std::move(m_conns.back());
    m_conns[i]->m_index = i;
  }
  m_conns.pop_back();
}

void CReactor::AddTimer(uint64_t periodMs, std::function<void()> fn) {
  // A zero period becomes 1 ms; the first run is one period from now.
  if (periodMs == 0) periodMs = 1;
  m_timers.push_back({periodMs, MonotonicMs() + periodMs, std::move(fn)});
}

// The function runs on the loop thread in the next RunPosted; the eventfd write wakes epoll_wait.
void CReactor::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(m_postLock);
    m_posted.push_back(std::move(fn));
  }
  uint64_t one = 1;
  ssize_t r = ::write(m_wake, &one, sizeof one);
  (void)r;
}

// Run leaves after the current pass; only a flag store and a write, as the signal handler needs.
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
  // Ignoring SIGPIPE backs up MSG_NOSIGNAL for writes to a peer that has gone.
  signal(SIGPIPE, SIG_IGN);
}

void CReactor::ForEachConnection(const std::function<void(CConnection&)>& fn) {
  // Iterates over a snapshot because fn may close connections, which reorders m_conns; closed ones
  // stay allocated on the dead list and are skipped.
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
    // Swapped out under the lock so the functions run without holding it; anything they post runs
    // on the next pass.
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
    // The function is copied before the call, since it may call AddTimer and reallocate m_timers.
    auto fn = m_timers[i].fn;
    fn();
  }
}

void CReactor::FlushDirty() {
  // Flushing may close connections, which never adds to this list.
  std::vector<CConnection*> dirty;
  // Swapped out so that Sends made during Flush go onto a fresh list for the next pass.
  dirty.swap(m_dirty);
  for (auto* c : dirty) c->Flush();
}

void CReactor::CheckIdle() {
  uint64_t now = MonotonicMs();
  // Scans at most every 500 ms. Connections are collected before any is closed, because closing
  // reorders m_conns; a missed deadline takes precedence over idleness.
  if (now - m_lastIdleCheck < 500) return;
  m_lastIdleCheck = now;
  std::vector<CConnection*> idle, late;
  for (auto& c : m_conns) {
    if (c->m_closed) continue;
    if (c->m_deadline && now > c->m_deadline)
      late.push_back(c.get());
    else if (c->m_limits.idleMs && now - c->m_lastInput > c->m_limits.idleMs)
      idle.push_back(c.get());
  }
  // Every-day events, not worth an operator's attention.
  for (auto* c : idle) c->CloseLogged("idle too long", true);
  for (auto* c : late) c->CloseLogged("request not complete in time", true);
}

void CReactor::RunOnce(int timeoutMs) {
  epoll_event events[256];
  int timeout = timeoutMs;
  uint64_t now = MonotonicMs();
  for (const auto& t : m_timers) {
    // The wait is cut to the nearest timer: a 500 ms timeout with a timer due in 120 ms waits 120
    // ms.
    int left = t.due > now ? static_cast<int>(t.due - now) : 0;
    timeout = std::min(timeout, left);
  }
  if (m_acceptResume) timeout = std::min(timeout, m_acceptResume > now ? static_cast<int>(m_acceptResume - now) : 0);
  {
    std::lock_guard<std::mutex> g(m_postLock);
    // Pending output or posted work means the wait does not block at all.
    if (!m_dirty.empty() || !m_posted.empty()) timeout = 0;
  }
  int n = epoll_wait(m_epoll, events, 256, timeout);
  // EINTR from a signal is ordinary; the rest of the pass still runs, so Run sees a Stop made by
  // the handler.
  if (n < 0 && errno != EINTR) KV_ERROR("epoll_wait: %s", std::strerror(errno));
  for (int i = 0; i < n; ++i) {
    if (events[i].data.ptr == nullptr) {
      uint64_t v;
      // Drains the non-blocking eventfd so it stops reporting readable.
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
  if (m_acceptResume && MonotonicMs() >= m_acceptResume) ResumeAccepting();
  CheckIdle();
  FlushDirty();
  // Closed connections are freed only after every event of the pass and the flush.
  m_dead.clear();
}

int CReactor::Run() {
  while (!m_stop) RunOnce(500);
  // After Stop, queued output gets one more attempt before Run returns.
  FlushDirty();
  m_dead.clear();
  return 0;
}

}  // namespace kv::server
