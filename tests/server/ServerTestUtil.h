// A real server on loopback ports with a small world, and blocking clients that
// speak to it the way the launcher and the game client do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteReader.h"
#include "common/LoginRecords.h"
#include "common/ProtocolCodec.h"
#include "server/Config.h"
#include "server/Server.h"
#include "server/WorldData.h"

namespace kv::server::test {

// Items of the test world by id.
enum : uint16_t { kSword = 1, kQuestItem = 2, kGiveOnly = 3, kDropOnly = 4, kAnvil = 5, kAxe = 6 };
constexpr int kMonsterKind = 17;

// A 512 x 512 first stage, tiles everywhere, blocked cells in 180..182 x 300..302;
// one player template (0), one monster template (17), the items above.
CWorldData TestWorld();
// Writes a pack that LoadWorldData reads back as TestWorld().
bool WriteTestPack(const std::string& path);

// A fresh folder under /tmp, removed with its files by the destructor.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Settings for tests: free ports, cheap password hashing, an empty world.
SServerConfig TestConfig(const std::string& dbPath);

// The server in a thread of this process.
class CServerThread {
 public:
  explicit CServerThread(SServerConfig cfg, const CWorldData& world = TestWorld());
  ~CServerThread();
  bool Ok() const { return m_ok; }
  int SignUpPort() const { return m_server->PortSignUp(); }
  int LoginPort() const { return m_server->PortLogin(); }
  int GamePort() const { return m_server->PortGame(); }
  void Stop();

 private:
  std::unique_ptr<CServer> m_server;
  std::thread m_thread;
  bool m_ok = false;
};

// One TCP connection with blocking helpers; every wait has a time limit.
class CClient {
 public:
  CClient() = default;
  ~CClient();
  CClient(CClient&& o) noexcept;
  CClient& operator=(CClient&&) = delete;
  // FROM: the local address to connect from (any 127.x address reaches the server).
  bool Connect(int port, const char* from = nullptr);
  void Close();
  bool SendRaw(const void* data, size_t size);
  template <class T>
  bool Send(const T& m) {
    auto bytes = proto::EncodeToBytes(m);
    return !bytes.empty() && SendRaw(bytes.data(), bytes.size());
  }
  // Reads exactly N bytes (or until the peer closes); returns what arrived.
  std::vector<uint8_t> ReadBytes(size_t n, int timeoutMs = 5000);
  // One whole server command (command byte first); false on time-out or close.
  bool ReadCommand(std::vector<uint8_t>* cmd, int timeoutMs = 5000);
  // Waits for command T, skipping others; false on time-out or close.
  template <class T>
  bool WaitFor(T* out, int timeoutMs = 5000) {
    std::vector<uint8_t> cmd;
    while (ReadCommand(&cmd, timeoutMs)) {
      if (cmd[0] != T::kCmd) continue;
      CByteReader r(cmd.data() + 1, cmd.size() - 1);
      *out = T{};
      return proto::Decode(r, *out) && r.AtEnd();
    }
    return false;
  }
  // True when the server closed the connection within the time.
  bool WaitClosed(int timeoutMs = 5000);
  // True when no command at all arrives within the time.
  bool Silent(int timeoutMs = 300);
  int Fd() const { return m_fd; }

 private:
  bool Fill(size_t need, int timeoutMs);
  int m_fd = -1;
  std::vector<uint8_t> m_buf;
  bool m_closed = false;
};

struct SForm {
  std::string name = "hero", personal = "Kim", password = "secret", resident = "900101-1234568",
              birth = "90/01/01", address = "Seoul", phone = "", email = "kim@example.org";
};
// A valid resident number for test N: a check digit computed for 900101-1NNNNN?.
std::string ResidentNumber(int n);

char SignUp(int port, const SForm& f);
std::vector<uint8_t> LoginRaw(int port, const std::string& name, const std::string& password,
                              const char* from = nullptr);

// A player through the whole conversation: sign-up, login, game login, a new
// record stored, stage 0 entered at (X, Y). Empty client on failure.
struct SPlayer {
  CClient c;
  uint16_t id = 0;
  std::string name;
};
bool JoinGame(int signUpPort, int loginPort, int gamePort, const std::string& name, int n, int x, int y,
              SPlayer* out);
inline bool JoinGame(const CServerThread& srv, const std::string& name, int n, int x, int y, SPlayer* out) {
  return JoinGame(srv.SignUpPort(), srv.LoginPort(), srv.GamePort(), name, n, x, y, out);
}
// Puts ITEMS (stage 0, x, y, item) on the ground of the database at PATH before the
// server starts.
struct SGroundItem {
  int x, y;
  uint16_t item;
};
bool SeedGround(const std::string& dbPath, const std::vector<SGroundItem>& items);
// The record a new player of the test world sends.
std::vector<uint8_t> NewRecord();

}  // namespace kv::server::test
