/*
 * Exercises CMySocket against a loopback peer: connecting by dotted address and by host lookup,
 * sending and receiving, error and close handling, and its send and receive buffers. The socket
 * reports events through one notify callback, which CNotes records in order. Progress happens only
 * while PumpUntil runs the event loop, so tests pump until a condition holds before they check
 * state. Several tests call OnSocketEvent directly with a chosen error code to drive the error
 * rule, then check whether the main poller still watches the handle.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "common/EventLoop.h"
#include "common/MySocket.h"
#include "tests/net/NetTestUtil.h"

namespace kv {
namespace {

using test::Bytes;
using test::CLoopbackPeer;
using test::PumpUntil;

// Records each notification's code and error in arrival order.
struct CNotes {
  std::vector<int> codes;
  std::vector<int> errors;
  void Attach(CMySocket& s) {
    // The callback captures this, so the notes must stay alive as long as the socket can still
    // notify.
    s.SetNotify(77, [this](int id, int code, int err) {
      EXPECT_EQ(id, 77);
      codes.push_back(code);
      errors.push_back(err);
    });
  }
};

// Deterministic bytes: i = 1 gives seed + 31, and the i >> 8 term keeps the pattern from repeating
// every 256 bytes.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

// Reads 1000 bytes at a time until ReadReceived returns 0 or -1; n goes in as the buffer size and
// comes back as the count read.
Bytes Drain(CMySocket& s) {
  Bytes out;
  uint8_t buf[1000];
  while (true) {
    int n = sizeof buf;
    if (s.ReadReceived(buf, &n) <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TEST(MySocket, ConnectsToDottedAddressAndExchangesBytes) {
  CLoopbackPeer peer;
  CMySocket s;
  CNotes notes;
  notes.Attach(s);
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.IsConnected());
  // A positive return means the connection has started, not that it is open.
  EXPECT_GT(s.Connect("127.0.0.1", peer.Port()), 0);
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil([&] { return s.IsConnected(); }));

  Bytes hello = Pattern(100, 1);
  EXPECT_EQ(s.Send(hello.data(), static_cast<int>(hello.size())), 100);
  EXPECT_EQ(peer.ReadExactly(100), hello);

  Bytes reply = Pattern(10000, 9);
  ASSERT_TRUE(peer.SendAll(reply));
  ASSERT_TRUE(PumpUntil([&] { return s.ReceivedBytes() == reply.size(); }));
  EXPECT_EQ(Drain(s), reply);
  // Every received block is announced twice, 5 then 6; reads take at most 4096 bytes.
  ASSERT_GE(notes.codes.size(), 6u);
  for (size_t i = 0; i < notes.codes.size(); i += 2) {
    EXPECT_EQ(notes.codes[i], CMySocket::kNotifyReceived);
    EXPECT_EQ(notes.codes[i + 1], CMySocket::kNotifyReceived2);
  }
}

TEST(MySocket, ConnectsAfterHostLookup) {
  CLoopbackPeer peer;
  CMySocket s;
  CNotes notes;
  notes.Attach(s);
  // A command queued before the connection exists goes out once it does.
  EXPECT_GT(s.Connect("localhost", peer.Port()), 0);
  EXPECT_TRUE(s.LookupPending());
  Bytes b = Pattern(50, 3);
  // The send is accepted and queued while the lookup is still pending.
  EXPECT_EQ(s.Send(b.data(), 50), 50);
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(peer.ReadExactly(50), b);
  EXPECT_TRUE(s.IsConnected());
  ASSERT_FALSE(notes.codes.empty());
  EXPECT_EQ(notes.codes[0], CMySocket::kNotifyResolved);
}

TEST(MySocket, FailedLookupClosesWithError) {
  CMySocket s;
  CNotes notes;
  notes.Attach(s);
  // The .invalid domain never resolves, so the lookup fails and the socket closes.
  s.Connect("no-such-host.invalid", 8020);
  ASSERT_TRUE(PumpUntil([&] { return !s.IsOpen(); }, 20000));
  ASSERT_EQ(notes.codes.size(), 1u);
  EXPECT_EQ(notes.codes[0], CMySocket::kNotifyError);
  EXPECT_NE(s.LastError(), 0);
}

TEST(MySocket, CloseDuringLookupDeliversNothingLater) {
  // The socket is on the heap so it can be deleted while its lookup is still pending.
  CMySocket* s = new CMySocket;
  CNotes notes;
  notes.Attach(*s);
  s->Connect("localhost", 1);
  delete s;
  // The poller count is taken after the delete; the finished lookup must add no watch and send no
  // note.
  size_t watched = CPoller::Main().Count();
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(notes.codes.empty());
  EXPECT_EQ(CPoller::Main().Count(), watched);
}

TEST(MySocket, RefusedConnectionRunsTheErrorRule) {
  int port;
  {
    CLoopbackPeer gone;
    port = gone.Port();
  }
  CMySocket s;
  CNotes notes;
  notes.Attach(s);
  s.Connect("127.0.0.1", port);
  ASSERT_TRUE(PumpUntil([&] { return !s.IsOpen(); }));
  EXPECT_EQ(s.LastError(), ECONNREFUSED);
  ASSERT_EQ(notes.codes.size(), 1u);
  EXPECT_EQ(notes.codes[0], CMySocket::kNotifyError);
  EXPECT_EQ(notes.errors[0], ECONNREFUSED);
  EXPECT_FALSE(CPoller::Main().Watching(s.Handle()));
}

TEST(MySocket, PartialSendKeepsTheRestAtTheHeadAndTheOrder) {
  CLoopbackPeer peer;
  CMySocket s;
  s.Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil([&] { return s.IsConnected(); }));
  // A small send buffer makes the socket's writes stall quickly.
  int small = 4096;
  ::setsockopt(s.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  // Far more than the two kernel buffers hold: the first write event sends a part.
  Bytes big = Pattern(16 << 20, 5);
  Bytes later = Pattern(777, 200);
  s.Send(big.data(), static_cast<int>(big.size()));
  s.Send(later.data(), static_cast<int>(later.size()));
  // Pump until some of the data has left the queue.
  ASSERT_TRUE(PumpUntil([&] { return s.OutgoingBytes() < big.size() + later.size(); }));
  // Would-block: the rest waits at the head, the socket stays open and armed.
  EXPECT_EQ(s.OutgoingChunks(), 2u);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_TRUE(CPoller::Main().Watching(s.Handle()));

  // A wider buffer lets the rest drain while the peer reads.
  int wide = 4 << 20;
  ::setsockopt(s.Handle(), SOL_SOCKET, SO_SNDBUF, &wide, sizeof wide);
  Bytes got = peer.ReadExactly(big.size() + later.size(), 30000);
  Bytes want = big;
  want.insert(want.end(), later.begin(), later.end());
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(s.OutgoingChunks(), 0u);
}

// Transient codes keep the socket open and watched with no note, and the others close it with one
// error note.
TEST(MySocket, ErrorRuleLetsTransientCodesPass) {
  struct Case {
    int error;
    bool closes;
  } cases[] = {{0, false},           {EAGAIN, false},    {EWOULDBLOCK, false}, {ENOBUFS, false},
               {EINTR, false},       {ECONNRESET, true}, {EPIPE, true},        {ETIMEDOUT, true},
               {ECONNABORTED, true}, {ENETUNREACH, true}};
  for (const auto& c : cases) {
    CLoopbackPeer peer;
    CMySocket s;
    CNotes notes;
    notes.Attach(s);
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(PumpUntil([&] { return s.IsConnected(); }));
    s.OnSocketEvent(CMySocket::kEventRead, c.error);
    EXPECT_EQ(!s.IsOpen(), c.closes) << c.error;
    // LastError stays 0 for a code that does not close.
    EXPECT_EQ(s.LastError(), c.closes ? c.error : 0) << c.error;
    EXPECT_EQ(notes.codes.size(), c.closes ? 1u : 0u) << c.error;
    if (!c.closes) {
      EXPECT_TRUE(CPoller::Main().Watching(s.Handle()));
    }
  }
}

TEST(MySocket, ReadThatWouldBlockLeavesTheSocketArmed) {
  CLoopbackPeer peer;
  CMySocket s;
  s.Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil([&] { return s.IsConnected(); }));
  // Nothing is waiting: recv reports would-block.
  s.OnSocketEvent(CMySocket::kEventRead, 0);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_TRUE(CPoller::Main().Watching(s.Handle()));
  EXPECT_EQ(s.ReceivedBytes(), 0u);
  Bytes b = Pattern(10, 1);
  peer.SendAll(b);
  ASSERT_TRUE(PumpUntil([&] { return s.ReceivedBytes() == 10; }));
}

TEST(MySocket, PeerCloseDeliversWhatArrivedThenReportsClosed) {
  CLoopbackPeer peer;
  CMySocket s;
  CNotes notes;
  notes.Attach(s);
  s.Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  Bytes last = Pattern(300, 4);
  // Data sent before the close must still be readable after the closed note.
  peer.SendAll(last);
  peer.CloseConn();
  ASSERT_TRUE(PumpUntil([&] { return !s.IsOpen(); }));
  EXPECT_EQ(notes.codes.back(), CMySocket::kNotifyClosed);
  EXPECT_FALSE(s.IsConnected());
  EXPECT_EQ(Drain(s), last);
  uint8_t b[4];
  int n = 4;
  // Once the socket is closed and the buffer empty, ReadReceived returns -1 rather than 0.
  EXPECT_EQ(s.ReadReceived(b, &n), -1);
}

TEST(MySocket, SendWithoutSocketIsDropped) {
  CMySocket s;
  uint8_t b[3] = {51, 0, 0};
  // Without a socket, Send returns 0 and queues nothing.
  EXPECT_EQ(s.Send(b, 1), 0);
  EXPECT_EQ(s.OutgoingChunks(), 0u);
  EXPECT_FALSE(s.IsConnected());
  int n = 3;
  EXPECT_EQ(s.ReadReceived(b, &n), -1);
}

TEST(MySocket, ReadReceivedCrossesChunksAndConsumes) {
  CMySocket s;
  ASSERT_TRUE(s.Create());
  Bytes a = Pattern(5, 1), b = Pattern(7, 50);
  s.AppendReceived(a.data(), a.size());
  s.AppendReceived(b.data(), b.size());
  uint8_t out[9];
  int n = 9;
  // The read of 9 bytes crosses chunks: all 5 of the first and 4 of the second; 3 remain, then 0.
  EXPECT_EQ(s.ReadReceived(out, &n), 9);
  EXPECT_EQ(n, 9);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.begin() + 4);
  EXPECT_EQ(Bytes(out, out + 9), want);
  n = 9;
  EXPECT_EQ(s.ReadReceived(out, &n), 3);
  EXPECT_EQ(Bytes(out, out + 3), Bytes(b.begin() + 4, b.end()));
  n = 9;
  EXPECT_EQ(s.ReadReceived(out, &n), 0);
}

TEST(MySocket, ClosedSocketCanConnectAgain) {
  CLoopbackPeer peer;
  CMySocket s;
  s.Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil([&] { return s.IsConnected(); }));
  s.Close();
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.IsConnected());
  peer.CloseConn();
  // Connect works again after Close on the same object.
  EXPECT_GT(s.Connect("127.0.0.1", peer.Port()), 0);
  ASSERT_TRUE(peer.Accept());
  Bytes b = Pattern(20, 2);
  s.Send(b.data(), 20);
  EXPECT_EQ(peer.ReadExactly(20), b);
}

}  // namespace
}  // namespace kv
