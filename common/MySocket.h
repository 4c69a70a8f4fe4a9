// One TCP connection on a non-blocking socket, driven by the main poller: readiness
// arrives as the socket events below between frames, on the main thread, in order.
// Used by the game connection, the board and mail connections, the launcher and the
// updater. Sends are queued and go out on the write event; received blocks are queued
// until the owner takes them with ReadReceived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace kv {

class CPoller;

// One heap copy of bytes waiting in a socket's outgoing or received list.
class CNetChunk {
 public:
  CNetChunk(const void* data, size_t length);
  CNetChunk(CNetChunk&&) noexcept = default;
  CNetChunk& operator=(CNetChunk&&) noexcept = default;

  const uint8_t* Data() const { return m_data.get() + m_offset; }
  size_t Length() const { return m_length - m_offset; }
  // Drops N bytes from the front (N <= Length()).
  void Consume(size_t n) { m_offset += n; }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_length = 0;
  size_t m_offset = 0;
};

class CMySocket {
 public:
  // Socket events (the event set of the arming calls).
  enum : unsigned {
    kEventRead = 1,
    kEventWrite = 2,
    kEventOob = 4,
    kEventAccept = 8,
    kEventConnect = 16,
    kEventClose = 32,
    kEventsAll = 39,  // read + write + out-of-band + close
  };

  // Codes of the owner notification (launcher and updater act on them).
  enum : int {
    kNotifyResolved = 1,  // the host name was resolved and the connection started
    kNotifyClosed = 4,    // the peer closed the connection
    kNotifyReceived = 5,  // a block arrived (5 then 6 for every block)
    kNotifyReceived2 = 6,
    kNotifyError = 7,  // an error closed the socket; `error` holds it
  };
  // id: the value given to SetNotify; code: one of the codes above; error: errno or 0.
  using NotifyFn = std::function<void(int id, int code, int error)>;

  static constexpr size_t kReadBlock = 4096;

  // Events are taken from POLLER (the programs' main poller when null).
  explicit CMySocket(CPoller* poller = nullptr);
  ~CMySocket();
  CMySocket(const CMySocket&) = delete;
  CMySocket& operator=(const CMySocket&) = delete;

  // Makes a new TCP socket, not yet connected. False when none could be made; Connect
  // then tries again.
  bool Create();

  // Connects to a dotted IPv4 address at once, or to a host name after an
  // asynchronous lookup whose result arrives as an event like the others. Returns the
  // socket descriptor (0 when no socket could be made).
  int Connect(const char* host, int port);

  // Queues a copy of the bytes, exactly as given, for the next write event. Returns 0
  // (and drops them) when there is no socket, else LEN.
  int Send(const void* data, int len);

  // Copies up to *count bytes from the front of the received list, consuming them.
  // Returns the number copied (also written to *count); 0 when nothing is waiting,
  // -1 when there is no socket and nothing left to read.
  int ReadReceived(void* dst, int* count);

  void Close();
  bool IsOpen() const { return m_fd != -1; }
  // Set by the connect event, Send and ReadReceived; cleared by Close.
  bool IsConnected() const { return m_connected; }
  int LastError() const { return m_lastError; }
  int Handle() const { return m_fd; }

  void SetNotify(int id, NotifyFn fn) {
    m_notifyId = id;
    m_notify = std::move(fn);
  }

  // Handles one socket event with the error that came with it (0 for none). The
  // poller callback calls this; tests may too.
  void OnSocketEvent(unsigned event, int error);

  // Appends a received block as the read event does.
  void AppendReceived(const void* data, size_t len);

  size_t ReceivedBytes() const;
  size_t OutgoingBytes() const;
  size_t OutgoingChunks() const { return m_outgoing.size(); }
  unsigned PendingMask() const { return m_pendingMask; }
  bool LookupPending() const { return m_lookup != nullptr; }

  // The error rule: 0 and the codes that only mean "not now" change nothing (false);
  // any other code is stored as the last error, the socket is closed and the owner is
  // told (true).
  bool ErrorRule(int error);
  static bool IsTransientError(int error);

 private:
  struct Lookup;

  bool MakeSocket();
  void ConnectStep(uint32_t addrNetOrder);
  void Arm(unsigned mask);
  void UpdateInterest();
  void OnReady(unsigned ready);
  void OnLookupDone();
  void CancelLookup();
  void HandleRead();
  void HandleWrite();
  void Notify(int code, int error);

  CPoller* m_poller;
  std::deque<CNetChunk> m_outgoing;
  std::deque<CNetChunk> m_received;
  int m_fd = -1;
  uint16_t m_portNet = 0;  // network order
  uint32_t m_addrNet = 0;  // network order
  unsigned m_pendingMask = 0;
  unsigned m_armed = 0;
  bool m_connecting = false;
  bool m_connectIssued = false;
  bool m_connected = false;
  int m_lastError = 0;
  std::shared_ptr<Lookup> m_lookup;
  int m_notifyId = 0;
  NotifyFn m_notify;
  // Cleared by the destructor so a callback running on a dead object notices.
  std::shared_ptr<bool> m_alive;
  unsigned m_sendCount = 0;
};

}  // namespace kv
