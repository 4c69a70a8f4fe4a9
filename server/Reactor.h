// The server's event loop: epoll over non-blocking sockets, repeating timers and
// work handed back from other threads, all run on the thread that calls Run().
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::server {

class CReactor;
class CConnection;

uint64_t MonotonicMs();

// What a listening port does with its connections.
class IService {
 public:
  virtual ~IService() = default;
  virtual void OnOpen(CConnection& c) {}
  // New bytes are in c.Input(); the service consumes what it has handled.
  virtual void OnInput(CConnection& c) = 0;
  virtual void OnClosed(CConnection& c) {}
};

struct SConnectionLimits {
  size_t maxInput = 64 * 1024;  // unparsed bytes held for one connection
  size_t maxOutput = 1 << 20;   // queued bytes before the client counts as stalled
  uint64_t idleMs = 0;          // 0: no limit; else closed after this long without input
  // 0: no limit; else closed this long after it opened unless the service cleared the
  // deadline (a request arrived whole). A slow sender cannot stretch it byte by byte.
  uint64_t deadlineMs = 0;
  size_t maxPerAddress = 0;  // open connections of one peer address to this port; 0: any
};

class CConnection {
 public:
  uint64_t Id() const { return m_id; }
  // The peer's address as one number: an IPv4 address (also one mapped into IPv6) in
  // host order; an IPv6 address gets a number of its own from the reactor, above every
  // address a peer can have (240.0.0.0 and up), the same for as long as it is seen.
  // Dotted or bracketed text with the port.
  uint32_t PeerAddress() const { return m_peerAddr; }
  const std::string& Peer() const { return m_peerText; }

  const std::vector<uint8_t>& Input() const { return m_in; }
  void Consume(size_t n);

  // Queues bytes; they are written when the loop iteration ends. Never closes the
  // connection on the spot: a client that stopped reading is closed at the flush.
  void Send(const void* data, size_t size);
  size_t Queued() const { return m_out.size() - m_outHead; }

  // Closes at once; the service's OnClosed runs.
  void Close(const char* why);
  // Stops reading and closes once everything queued is written (at the earliest when
  // the current loop pass ends).
  void CloseAfterFlush();
  bool Closed() const { return m_closed; }

  void SetIdleLimit(uint64_t ms) { m_limits.idleMs = ms; }
  // The request is in: the deadline of the limits no longer applies.
  void ClearDeadline() { m_deadline = 0; }
  void* user = nullptr;  // the service's state for this connection

  // Called when queued output has drained below half of maxOutput, so a service can
  // stream a large reply in pieces without ever passing the limit.
  void SetWritable(std::function<void(CConnection&)> fn) { m_writable = std::move(fn); }
  size_t MaxOutput() const { return m_limits.maxOutput; }

 private:
  friend class CReactor;
  CConnection(CReactor& r, int fd, uint64_t id, uint32_t peerAddr, std::string peerText, IService& svc,
              const SConnectionLimits& limits);
  void CloseLogged(const char* why, bool quiet);
  void OnEvents(uint32_t events);
  void Flush();
  void WriteSome();
  void UpdateInterest();

  CReactor& m_reactor;
  int m_fd;
  uint64_t m_id;
  uint32_t m_peerAddr;
  std::string m_peerText;
  IService& m_service;
  SConnectionLimits m_limits;
  std::vector<uint8_t> m_in;
  std::vector<uint8_t> m_out;
  size_t m_outHead = 0;
  bool m_closed = false;
  bool m_closing = false;
  bool m_dirty = false;
  bool m_wantWrite = false;
  bool m_overflow = false;
  uint64_t m_lastInput = 0;
  uint64_t m_deadline = 0;  // absolute; 0 none
  size_t m_index = 0;       // in the reactor's list
  void* m_listener = nullptr;  // the port it came in on; null when adopted
  std::function<void(CConnection&)> m_writable;
};

class CReactor {
 public:
  CReactor();
  ~CReactor();
  CReactor(const CReactor&) = delete;
  CReactor& operator=(const CReactor&) = delete;

  // Listens on ADDR:PORT (port 0: any free port) for SERVICE. Returns the port, or -1
  // with *error set.
  int Listen(const std::string& addr, int port, IService& service, const SConnectionLimits& limits,
             std::string* error);

  // Serves an already connected socket (a socketpair end in tests and fuzzing) as if
  // it had been accepted for SERVICE. The reactor owns FD afterwards.
  CConnection* Adopt(int fd, IService& service, const SConnectionLimits& limits);

  // Open connections of all ports together at most (0: no limit). A connection
  // beyond it, or beyond its port's maxPerAddress, is closed as soon as it is accepted.
  void SetMaxConnections(size_t n) { m_maxConnections = n; }
  // When the process runs out of descriptors, accepting stops this long.
  void SetAcceptPause(uint64_t ms) { m_acceptPauseMs = ms; }
  // Connections refused by the limits since start.
  uint64_t Refused() const { return m_refused; }

  // Repeating timer; the first run is PERIOD after now.
  void AddTimer(uint64_t periodMs, std::function<void()> fn);
  // Runs FN on the loop's thread; callable from any thread.
  void Post(std::function<void()> fn);

  // Runs until Stop(); returns 0.
  int Run();
  // One pass of the loop: waits up to TIMEOUTMS for events, then runs what is due.
  void RunOnce(int timeoutMs);
  // Callable from any thread and from a signal handler.
  void Stop();
  // Makes SIGTERM and SIGINT stop the loop of this reactor.
  void StopOnSignals();

  size_t ConnectionCount() const { return m_conns.size(); }
  void ForEachConnection(const std::function<void(CConnection&)>& fn);

 private:
  friend class CConnection;
  struct Listener;
  struct Timer {
    uint64_t period, due;
    std::function<void()> fn;
  };
  void Accept(Listener& l);
  bool Admit(Listener& l, uint32_t addr);
  void PauseAccepting(uint64_t now, int error);
  void ResumeAccepting();
  uint32_t AddressNumber(const sockaddr_storage& peer, std::string* text);
  void MarkDirty(CConnection* c);
  void Release(CConnection* c);
  void RunPosted();
  void RunTimers();
  void FlushDirty();
  void CheckIdle();

  int m_epoll = -1;
  int m_wake = -1;  // eventfd: posted work or a stop request
  std::vector<std::unique_ptr<Listener>> m_listeners;
  std::vector<std::unique_ptr<CConnection>> m_conns;
  std::vector<CConnection*> m_dirty;
  std::vector<std::unique_ptr<CConnection>> m_dead;
  std::vector<Timer> m_timers;
  std::mutex m_postLock;
  std::vector<std::function<void()>> m_posted;
  std::atomic<bool> m_stop{false};
  uint64_t m_nextId = 1;
  uint64_t m_lastIdleCheck = 0;
  size_t m_maxConnections = 0;
  uint64_t m_acceptPauseMs = 1000;
  uint64_t m_acceptResume = 0;  // accepting is paused until then; 0 not paused
  bool m_acceptErrorLogged = false;
  uint64_t m_refused = 0;
  uint64_t m_refusedLogged = 0;  // when a refusal was last written to the log
  // Descriptors held back for the time the process runs out: freed while accepting
  // pauses, so that the database and the rest of the loop keep working.
  int m_spare[2] = {-1, -1};
  std::unordered_map<std::string, uint32_t> m_v6Numbers;
  uint32_t m_nextV6Number = 0xF0000000u;
};

}  // namespace kv::server
