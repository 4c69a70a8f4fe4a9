/*
 * Drives one non-blocking IPv4 TCP socket from a CPoller. Connect starts connecting at once for a
 * dotted address, or else runs getaddrinfo on a detached thread that signals through a pipe the
 * poller watches. OnReady turns readiness into socket events. OnSocketEvent passes their errors
 * through ErrorRule and routes them to HandleRead, HandleWrite or connect completion.
 * UpdateInterest recomputes the poller's watch from the connect state, the armed mask and the
 * outgoing queue. Poller callbacks hold only a weak pointer to m_alive, so one arriving after
 * destruction does nothing.
 */
#include "common/MySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "common/EventLoop.h"
#include "common/Log.h"

namespace kv {

// At least one byte is allocated, so an empty chunk still owns a buffer.
CNetChunk::CNetChunk(const void* data, size_t length)
    : m_data(new uint8_t[length ? length : 1]), m_length(length) {
  if (length) std::memcpy(m_data.get(), data, length);
}

// A host-name lookup running on a worker thread. The thread and the socket share it;
// the pipe stays open until both let go, so a socket closed meanwhile costs nothing.
struct CMySocket::Lookup {
  int fds[2] = {-1, -1};
  std::string host;
  // status is stored with release after addrNet or failure is written, and loaded with acquire, so
  // the reader sees those values.
  std::atomic<int> status{0};  // 0 running, 1 resolved, 2 failed
  std::atomic<uint32_t> addrNet{0};
  std::string failure;

  // Runs when the last of thread and socket lets go, closing both pipe ends.
  ~Lookup() {
    for (int fd : fds)
      if (fd != -1) ::close(fd);
  }
};

CMySocket::CMySocket(CPoller* poller)
    : m_poller(poller ? poller : &CPoller::Main()), m_alive(std::make_shared<bool>(true)) {}

// The alive flag is cleared before Close, so code already holding a strong copy of m_alive, such
// as OnReady, sees the object gone.
CMySocket::~CMySocket() {
  for (size_t i = 0; i < m_received.size(); ++i) KV_DEBUG("\n아직 처리되지 않은 데이터가 있었당~~~\n");
  *m_alive = false;
  Close();
}

bool CMySocket::IsTransientError(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

bool CMySocket::MakeSocket() {
  // Non-blocking from the start, so connect returns EINPROGRESS and completes later as
  // writability.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  m_fd = fd;
  m_connected = false;
  return true;
}

bool CMySocket::Create() {
  if (m_fd != -1) return true;
  if (!MakeSocket()) {
    KV_WARN("socket: %s", std::strerror(errno));
    return false;
  }
  return true;
}

int CMySocket::Connect(const char* host, int port) {
  if (m_fd == -1 && !MakeSocket()) {
    // ErrorRule would ignore 0, so a missing errno is reported as EMFILE.
    ErrorRule(errno ? errno : EMFILE);
    return 0;
  }
  CancelLookup();
  m_portNet = htons(static_cast<uint16_t>(port));
  in_addr a{};
  if (host && ::inet_pton(AF_INET, host, &a) == 1) {
    ConnectStep(a.s_addr);
    // A hard connect failure has already closed the socket through ErrorRule.
    if (m_fd == -1) return 0;
    m_pendingMask = kEventsAll;
    Arm(m_pendingMask);
    return m_fd;
  }

  auto job = std::make_shared<Lookup>();
  job->host = host ? host : "";
  if (::pipe2(job->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    ErrorRule(errno);
    return 0;
  }
  m_lookup = job;
  std::weak_ptr<bool> alive = m_alive;
  m_poller->Watch(job->fds[0], CPoller::kRead, [this, alive](unsigned) {
    if (auto a = alive.lock(); a && *a) OnLookupDone();
  });
  // The thread holds the job, not this, so it may outlive the socket. The byte it writes last
  // wakes OnLookupDone.
  std::thread([job] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(job->host.c_str(), nullptr, &hints, &res);
    if (rc == 0 && res) {
      job->addrNet.store(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
      job->status.store(1, std::memory_order_release);
    } else {
      job->failure = gai_strerror(rc);
      job->status.store(2, std::memory_order_release);
    }
    if (res) ::freeaddrinfo(res);
    char b = 1;
    [[maybe_unused]] ssize_t w = ::write(job->fds[1], &b, 1);
  }).detach();
  return m_fd;
}

void CMySocket::CancelLookup() {
  if (!m_lookup) return;
  m_poller->Unwatch(m_lookup->fds[0]);
  m_lookup.reset();
}

void CMySocket::OnLookupDone() {
  std::shared_ptr<Lookup> job = m_lookup;
  if (!job) return;
  char b;
  if (::read(job->fds[0], &b, 1) != 1) return;  // woken early; wait for the byte
  CancelLookup();
  if (job->status.load(std::memory_order_acquire) != 1) {
    KV_WARN("cannot resolve %s: %s", job->host.c_str(), job->failure.c_str());
    // A failed lookup closes the socket and reports EHOSTUNREACH.
    ErrorRule(EHOSTUNREACH);
    return;
  }
  if (m_fd == -1) return;
  ConnectStep(job->addrNet.load());
  if (m_fd != -1) Notify(kNotifyResolved, 0);
}

void CMySocket::ConnectStep(uint32_t addrNet) {
  m_addrNet = addrNet;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = m_portNet;
  sa.sin_addr.s_addr = addrNet;
  m_connecting = true;
  m_connectIssued = true;
  // Armed before connect so the socket is watched for writability, which reports completion.
  // EINPROGRESS is the normal answer on a non-blocking socket.
  Arm(kEventConnect);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    m_connecting = false;
    int err = errno;
    // A transient error leaves the socket open but no longer connecting, so interest is
    // recomputed.
    if (!ErrorRule(err)) UpdateInterest();
  }
}

int CMySocket::Send(const void* data, int len) {
  // The count and log line come before the checks, so dropped sends are counted too.
  ++m_sendCount;
  KV_DEBUG("#%u send command %d", m_sendCount, len > 0 ? static_cast<const uint8_t*>(data)[0] : -1);
  if (m_fd == -1) return 0;
  m_connected = true;
  if (len <= 0 || !data) return 0;
  m_outgoing.emplace_back(data, static_cast<size_t>(len));
  m_pendingMask = kEventsAll;
  Arm(m_pendingMask);
  return len;
}

int CMySocket::ReadReceived(void* dst, int* count) {
  if (!dst || !count || *count <= 0) return 0;
  // Bytes that arrived before the connection closed are still delivered.
  if (m_received.empty()) {
    if (m_fd == -1) return -1;
    *count = 0;
    return 0;
  }
  if (m_fd != -1) m_connected = true;
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t want = static_cast<size_t>(*count);
  size_t got = 0;
  // A chunk may be drained in part: with chunks of 10 and 5 bytes and *count 12, 10 + 2 bytes are
  // copied and 3 stay queued.
  while (got < want && !m_received.empty()) {
    CNetChunk& c = m_received.front();
    size_t n = c.Length() < want - got ? c.Length() : want - got;
    std::memcpy(out + got, c.Data(), n);
    c.Consume(n);
    got += n;
    if (c.Length() == 0) m_received.pop_front();
  }
  *count = static_cast<int>(got);
  return static_cast<int>(got);
}

void CMySocket::Close() {
  // The received list and the last error are kept, so ReadReceived can still hand out what came
  // before the close.
  CancelLookup();
  if (m_fd != -1) {
    m_poller->Unwatch(m_fd);
    ::close(m_fd);
    m_fd = -1;
  }
  // What was queued for this connection cannot go out on a later one.
  m_outgoing.clear();
  m_connected = false;
  m_connecting = false;
  m_connectIssued = false;
  m_pendingMask = 0;
  m_armed = 0;
}

void CMySocket::AppendReceived(const void* data, size_t len) {
  if (len) m_received.emplace_back(data, len);
}

size_t CMySocket::ReceivedBytes() const {
  size_t n = 0;
  for (const auto& c : m_received) n += c.Length();
  return n;
}

size_t CMySocket::OutgoingBytes() const {
  size_t n = 0;
  for (const auto& c : m_outgoing) n += c.Length();
  return n;
}

bool CMySocket::ErrorRule(int error) {
  if (error == 0 || IsTransientError(error)) return false;
  m_lastError = error;
  KV_DEBUG("socket error %d: %s", error, std::strerror(error));
  // The socket is closed before the owner is told. Nothing touches members after Notify, since the
  // owner may destroy the socket there.
  Close();
  Notify(kNotifyError, error);
  return true;
}

void CMySocket::Arm(unsigned mask) {
  m_armed = mask;
  UpdateInterest();
}

void CMySocket::UpdateInterest() {
  if (m_fd == -1) return;
  unsigned interest = 0;
  if (!m_connectIssued) {
    // An unconnected socket polls as hung up; nothing to watch before the connect.
  } else if (m_connecting) {
    interest = CPoller::kWrite;
  } else {
    if (m_armed & (kEventRead | kEventClose)) interest |= CPoller::kRead;
    // Poll is level-triggered: ask for writability only while something waits.
    if ((m_armed & kEventWrite) && !m_outgoing.empty()) interest |= CPoller::kWrite;
  }
  if (interest == 0) {
    m_poller->Unwatch(m_fd);
    return;
  }
  // An existing watch is changed in place instead of being registered again.
  if (m_poller->Watching(m_fd)) {
    m_poller->SetInterest(m_fd, interest);
    return;
  }
  std::weak_ptr<bool> alive = m_alive;
  m_poller->Watch(m_fd, interest, [this, alive](unsigned ready) {
    if (auto a = alive.lock(); a && *a) OnReady(ready);
  });
}

void CMySocket::OnReady(unsigned ready) {
  if (m_fd == -1) return;
  auto alive = m_alive;
  // While connecting, any readiness ends the attempt. SO_ERROR holds the result, with 0 meaning
  // connected.
  if (m_connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    m_connecting = false;
    OnSocketEvent(kEventConnect, err);
    return;
  }
  if (ready & CPoller::kError) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    // Error readiness with no pending error falls through to reading and writing.
    if (err) {
      OnSocketEvent(kEventOob, err);
      return;
    }
  }
  if (ready & CPoller::kRead) {
    OnSocketEvent(kEventRead, 0);
    // The read handler may close or destroy the socket through Notify. The held copy of alive
    // makes this check possible, and m_fd is read only while the object lives.
    if (!*alive || m_fd == -1) return;
  }
  if (ready & CPoller::kWrite) OnSocketEvent(kEventWrite, 0);
}

void CMySocket::OnSocketEvent(unsigned event, int error) {
  if (ErrorRule(error)) return;
  switch (event) {
    case kEventRead:
      HandleRead();
      break;
    case kEventWrite:
      HandleWrite();
      break;
    case kEventConnect:
      m_connecting = false;
      m_connected = true;
      // Sends queued while connecting go out now, because write interest follows whenever the
      // outgoing list is not empty.
      m_pendingMask = kEventRead | kEventWrite;
      Arm(m_pendingMask);
      break;
    case kEventClose:
      Close();
      Notify(kNotifyClosed, 0);
      break;
    default:
      break;
  }
}

void CMySocket::HandleRead() {
  if (m_fd == -1) return;
  // One recv of up to 4,096 bytes per readiness; poll is level-triggered and reports again while
  // more data waits.
  uint8_t buf[kReadBlock];
  ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
  if (n < 0) {
    if (!ErrorRule(errno)) Arm(m_pendingMask ? m_pendingMask : m_armed);
    return;
  }
  if (n == 0) {
    // End of stream: the peer closed the connection.
    OnSocketEvent(kEventClose, 0);
    return;
  }
  AppendReceived(buf, static_cast<size_t>(n));
  auto alive = m_alive;
  Notify(kNotifyReceived, 0);
  // Code 6 follows code 5 only when the owner did not destroy the socket while handling 5.
  if (*alive) Notify(kNotifyReceived2, 0);
}

void CMySocket::HandleWrite() {
  while (m_fd != -1 && !m_outgoing.empty()) {
    CNetChunk& c = m_outgoing.front();
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE. A
    // partial send consumes only the part that was sent.
    ssize_t n = ::send(m_fd, c.Data(), c.Length(), MSG_NOSIGNAL);
    if (n < 0) {
      if (!ErrorRule(errno)) Arm(m_pendingMask ? m_pendingMask : m_armed);
      return;
    }
    c.Consume(static_cast<size_t>(n));
    if (c.Length() == 0) m_outgoing.pop_front();
  }
  UpdateInterest();
}

void CMySocket::Notify(int code, int error) {
  if (m_notify) {
    // The owner may close or even destroy this socket from here.
    NotifyFn fn = m_notify;
    // Called through the local copy, which keeps the callable alive even if the owner replaces it
    // or destroys the socket during the call.
    fn(m_notifyId, code, error);
  }
}

}  // namespace kv
