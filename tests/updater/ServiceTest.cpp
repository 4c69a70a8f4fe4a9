// kvserver's update service on loopback: one release per connection even when
// "current" switches, files streamed whole under a small output limit, rate limits,
// bad requests and unknown names closing the connection, the per-address limit.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include "server/UpdateService.h"
#include "tests/updater/UpdaterFixture.h"

namespace kv::test {
namespace {

// Opens a loopback TCP connection and returns -1 on failure. The 10 s receive timeout keeps
// Receive and ClosedByPeer from waiting forever.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool Request(int fd, uint32_t code, const char* name = nullptr) {
  auto r = UpdateEncodeRequest(code, name);
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
  // test.
  return ::send(fd, r.data(), r.size(), MSG_NOSIGNAL) == ssize_t(r.size());
}

// Reads until n bytes arrive or recv reports end, error or timeout. A shorter vector shows how
// much arrived.
std::vector<uint8_t> Receive(int fd, size_t n) {
  std::vector<uint8_t> b(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
    if (r <= 0) break;
    got += size_t(r);
  }
  b.resize(got);
  return b;
}

// True when the peer has closed (a read returns 0 within a few seconds).
bool ClosedByPeer(int fd) {
  uint8_t c;
  // On a timeout recv returns -1, so a peer that stays open gives false.
  return ::recv(fd, &c, 1, 0) == 0;
}

class ServiceTest : public ::testing::Test {
 protected:
  // Makes a client of clientSize bytes that starts with clientText, so the releases can be told
  // apart. The signed manifest is stored in the release folder under kReleaseEntryName.
  void MakeRelease(const std::string& name, const std::string& clientText, size_t clientSize) {
    SRelease r;
    r.versions = {0x01000000, 0x01000000};
    r.launcher = Bytes("launcher");
    r.client.assign(clientSize, 'x');
    std::copy(clientText.begin(), clientText.end(), r.client.begin());
    r.entries = {Entry("a.spr", "alpha", 1), Entry("Eric.obr", std::string(300000, 'e'), 2)};
    fs::path d = dir.Path() / "rel" / name;
    WriteInstallation(d, r, key);
    WriteBytes(d / kReleaseEntryName, ReleaseSign(ManifestOf(r), key.sec));
  }
  // Points "current" at a release by building the link under a temporary name and renaming it over
  // the old one. A rename replaces the link in one step, so it is never missing.
  void Switch(const std::string& name) {
    fs::path rel = dir.Path() / "rel";
    // A leftover temporary link is removed first, because create_symlink fails when the name
    // exists.
    fs::remove(rel / "current.tmp");
    fs::create_symlink(name, rel / "current.tmp");
    fs::rename(rel / "current.tmp", rel / "current");
  }
  // A rate of 0 is the default. Port 0 lets the system choose a port, and Listen returns the one
  // it got.
  void Start(uint64_t rate = 0) {
    server::SUpdateServiceConfig cfg;
    cfg.releases = (dir.Path() / "rel").string();
    cfg.rateBytesPerSec = rate;
    cfg.maxPerAddress = 3;
    service = std::make_unique<server::CUpdateService>(reactor, cfg);
    std::string error;
    ASSERT_TRUE(service->CheckServable(&error)) << error;
    server::SConnectionLimits limits;
    limits.maxInput = 4096;
    limits.maxOutput = 64 * 1024;  // far below the files: they must be streamed
    port = reactor.Listen("127.0.0.1", 0, *service, limits, &error);
    ASSERT_GT(port, 0) << error;
    // The reactor runs on its own thread. TearDown stops it and joins the thread.
    loop = std::thread([this] { reactor.Run(); });
  }
  void TearDown() override {
    reactor.Stop();
    if (loop.joinable()) loop.join();
  }

  CTempDir dir;
  STestKey key;
  server::CReactor reactor;
  std::unique_ptr<server::CUpdateService> service;
  std::thread loop;
  int port = 0;
};

TEST_F(ServiceTest, OneReleasePerConnectionAndWholeFiles) {
  // Release 1 has a 2 MiB client and release 2 a 100-byte client, so the client size shows which
  // release a connection is served.
  MakeRelease("1", "first", 2 * 1024 * 1024);
  MakeRelease("2", "second", 100);
  Switch("1");
  Start();
  int a = Connect(port);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(Request(a, kReqClientVersion));
  auto answer = Receive(a, 8);
  ASSERT_EQ(answer.size(), 8u);
  // The second word of the answer is the client size, 2 × 1024 × 1024 = 2097152.
  EXPECT_EQ(Le32(answer.data() + 4), 2u * 1024 * 1024);
  Switch("2");
  // The open connection keeps its release; a new one gets the new release.
  ASSERT_TRUE(Request(a, kReqClientFile));
  auto client = Receive(a, 2 * 1024 * 1024);
  // 2 MiB has to pass a 64 KiB output limit, so it arrives in at least 32 output-sized pieces.
  ASSERT_EQ(client.size(), 2u * 1024 * 1024);
  EXPECT_EQ(std::string(client.begin(), client.begin() + 5), "first");
  ASSERT_TRUE(Request(a, kReqIndexInfo));
  auto info = Receive(a, 8);
  EXPECT_EQ(Le32(info.data()), 3u);  // two entries and release.sig
  ASSERT_TRUE(Request(a, kReqIndex));
  std::vector<SUpdateEntry> index;
  std::string why;
  // The second word of the index info is the index size in bytes.
  auto raw = Receive(a, Le32(info.data() + 4));
  ASSERT_TRUE(UpdateParseIndex(raw.data(), raw.size(), &index, &why)) << why;
  EXPECT_STREQ(index[0].name, "a.spr");
  EXPECT_STREQ(index[1].name, "Eric.obr");
  EXPECT_STREQ(index[2].name, "release.sig");
  // Names are found ignoring case.
  ASSERT_TRUE(Request(a, kReqEntry, "ERIC.OBR"));
  EXPECT_EQ(Receive(a, 300000), Bytes(std::string(300000, 'e')));
  ASSERT_TRUE(Request(a, kReqEntry, "release.sig"));
  // The release.sig entry is served as the signed manifest file of the connection's release.
  EXPECT_EQ(Receive(a, index[2].size), ReadBytes(dir.Path() / "rel" / "1" / kReleaseEntryName));
  ::close(a);

  int b = Connect(port);
  ASSERT_TRUE(Request(b, kReqClientVersion));
  // A new connection after the switch gets release 2, with a 100-byte client.
  EXPECT_EQ(Le32(Receive(b, 8).data() + 4), 100u);
  ::close(b);
}

TEST_F(ServiceTest, BadRequestsCloseTheConnection) {
  MakeRelease("1", "first", 1000);
  Switch("1");
  Start();
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"unknown code", UpdateEncodeRequest(9)},
      {"reserved bytes", [] { auto b = UpdateEncodeRequest(1); b[10] = 1; return b; }()},
      {"unknown name", UpdateEncodeRequest(kReqEntry, "nothing.here")},
      {"empty name", UpdateEncodeRequest(kReqEntry, "")},
  };
  // Each case gets a fresh connection, since the server closes the one that sent it.
  for (const auto& c : cases) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByPeer(fd)) << c.what;
    ::close(fd);
  }
}

TEST_F(ServiceTest, PerAddressLimitAndRate) {
  MakeRelease("1", "first", 200000);
  Switch("1");
  Start(400000);  // bytes per second
  int fds[3];
  // Three connections fill the per-address limit of 3, so a fourth one is closed at once.
  for (int& fd : fds) fd = Connect(port);
  int extra = Connect(port);
  EXPECT_TRUE(ClosedByPeer(extra));
  ::close(extra);
  ASSERT_TRUE(Request(fds[0], kReqClientFile));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Receive(fds[0], 200000).size(), 200000u);
  // 200 kB at 400 kB/s: about half a second, certainly not instant.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace kv::test
