/*
 * Builds the fixtures the server tests share: a small world of two character templates, seven
 * items and one 512 by 512 stage, held in memory by TestWorld and written by WriteTestPack as a
 * resource pack laid out as the server loads it. The same item table and flag grid feed both, so a
 * server started from either sees the same world. CServerThread runs a server on its own thread,
 * and CClient is a blocking test socket that buffers received bytes and splits them into whole
 * server commands. JoinGame chains these: sign up, log in, connect to the game port, then enter
 * stage 1.
 */
#include "ServerTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/Log.h"
#include "common/PackWriter.h"
#include "common/Records.h"
#include "server/Database.h"

namespace kv::server::test {

namespace {

// Writes x little-endian at off: 0x01020304 becomes the bytes 04 03 02 01.
void Put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[off + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

// Copies the characters without a terminator; the end comes from the zero-filled buffer it writes
// into.
void PutText(std::vector<uint8_t>& v, size_t off, const char* s) {
  std::memcpy(&v[off], s, std::strlen(s));
}

// The 596-byte block of a character template as it lies in an object file.
std::vector<uint8_t> RawTemplate(int number, int cls, int figure, const char* name) {
  // Every field not set below stays zero. The figure name is filled in only for figure type 3.
  std::vector<uint8_t> b(596, 0);
  PutText(b, 0, name);
  PutText(b, rec::kTemplateText, std::to_string(number).c_str());
  Put32(b, rec::kClass, static_cast<uint32_t>(cls));
  b[rec::kFigureType] = static_cast<uint8_t>(figure);
  if (figure == 3) PutText(b, rec::kFigureName, name);
  Put32(b, rec::kStrength, 17);
  Put32(b, rec::kDexterity, 13);
  Put32(b, rec::kWisdom, 5);
  Put32(b, rec::kSinew, 5);
  Put32(b, rec::kBrave, 5);
  Put32(b, rec::kSpeed, 5);
  Put32(b, rec::kLook, 3);
  return b;
}

// One item row, set out in the same form for the pack's item file and the in-memory world.
struct SRawItem {
  const char* name;
  uint32_t weight, transfer, slot, minLevel, restriction;
};
// The sword is a weapon anyone wears; the quest item a helmet only whip users wear; the
// ring a charm from level 5; the axe a second weapon.
const SRawItem kItems[] = {{"none", 0, 0, 9, 0, 0}, {"Sword", 10, 0, 1, 0, 0}, {"Quest", 1, 4, 0, 0, 1},
                           {"Ring", 1, 2, 5, 5, 0}, {"Stone", 5, 3, 9, 0, 0},  {"Anvil", 100000, 0, 9, 0, 0},
                           {"Axe", 10, 0, 1, 0, 0}};

// Lays one 188-byte item record: the name is written twice (offsets 0 and 32), and the numbers sit
// at fixed offsets.
std::vector<uint8_t> RawItem(const SRawItem& it) {
  std::vector<uint8_t> b(188, 0);
  PutText(b, 0, it.name);
  PutText(b, 32, it.name);
  Put32(b, 64, it.weight);
  Put32(b, 72, it.minLevel);
  Put32(b, 84, it.slot);
  Put32(b, 88, it.restriction);
  Put32(b, 116, it.transfer);
  PutText(b, 124, "items");
  return b;
}

// A 20-byte header holds the three-byte magic and, at offset 8, the record count. For character
// files, each record gets a 36-byte head starting "set", and 64 zero bytes follow the last record.
// Every file ends with a 20-byte sprite block holding 256 at offset 4.
std::vector<uint8_t> ObjectFile(const char* magic, const std::vector<std::vector<uint8_t>>& records,
                                bool chr) {
  std::vector<uint8_t> f(20, 0);
  std::memcpy(f.data(), magic, 3);
  Put32(f, 8, static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    if (chr) {
      std::vector<uint8_t> head(36, 0);
      PutText(head, 0, "set");
      f.insert(f.end(), head.begin(), head.end());
    }
    f.insert(f.end(), r.begin(), r.end());
  }
  if (chr) f.insert(f.end(), 64, 0);
  std::vector<uint8_t> sprites(20, 0);
  Put32(sprites, 4, 256);
  f.insert(f.end(), sprites.begin(), sprites.end());
  return f;
}

// Every cell is 1 except a 3 by 3 block, x 180 to 182 and y 300 to 302, which is 3. Rows are 512
// cells wide, so cell (181, 301) is index 301*512+181 = 154293.
std::vector<uint8_t> FirstStageFlags() {
  std::vector<uint8_t> flags(512 * 512, 1);
  for (int y = 300; y <= 302; ++y)
    for (int x = 180; x <= 182; ++x) flags[static_cast<size_t>(y) * 512 + static_cast<size_t>(x)] = 3;
  return flags;
}

// Header "BGL", then width and height 512, a zeroed 256*32 block, the flag grid, zeroed per-cell
// data and an empty "OJL" object block of 57 bytes.
std::vector<uint8_t> MapFile() {
  std::vector<uint8_t> f(20, 0);
  std::memcpy(f.data(), "BGL", 3);
  std::vector<uint8_t> size(8, 0);
  Put32(size, 0, 512);
  Put32(size, 4, 512);
  f.insert(f.end(), size.begin(), size.end());
  f.insert(f.end(), 256 * 32, 0);
  auto flags = FirstStageFlags();
  f.insert(f.end(), flags.begin(), flags.end());
  f.insert(f.end(), 512 * 512 * 4, 0);  // tile sets, frames, owner offsets
  std::vector<uint8_t> objects(20 + 32 + 1 + 4, 0);
  std::memcpy(objects.data(), "OJL", 3);
  f.insert(f.end(), objects.begin(), objects.end());
  return f;
}

}  // namespace

// Same two templates as the pack's eric.obr and remora.obr files. Each is built as raw file bytes,
// and only its first kRecordSize bytes are copied, then run through PrepareTemplate.
CWorldData TestWorld() {
  CWorldData w;
  for (auto [number, cls, figure, name] :
       {std::tuple{0, 0, 0, "Eric"}, std::tuple{kMonsterKind, 101, 3, "Remora"}}) {
    STemplate t;
    auto raw = RawTemplate(number, cls, figure, name);
    std::memcpy(t.record.data(), raw.data(), kRecordSize);
    t.number = number;
    PrepareTemplate(t.record);
    w.templates.push_back(t);
  }
  for (const auto& it : kItems) {
    SItem i;
    i.name = it.name;
    i.weight = it.weight;
    i.transfer = it.transfer;
    i.slot = it.slot;
    i.minLevel = it.minLevel;
    i.classRestriction = it.restriction;
    w.items.push_back(i);
  }
  // Stage 0 gets the same flag grid that MapFile writes to 1stage.map.
  w.stages[0].width = w.stages[0].height = 512;
  w.stages[0].flags = FirstStageFlags();
  return w;
}

// Each common object file name gets an entry; the names not matched below get a character file
// with no records. Any failed Append returns false before Finish is called.
bool WriteTestPack(const std::string& path) {
  CResFileWriter pack;
  if (!pack.Create(path.c_str())) return false;
  uint32_t stamp[2] = {1, 2};
  for (const char* base : kCommonObjectFileNames) {
    const std::string file = std::string(base) + ".obr";
    const char* name = file.c_str();
    std::vector<uint8_t> data;
    if (std::strcmp(name, "item.obr") == 0) {
      std::vector<std::vector<uint8_t>> items;
      for (const auto& it : kItems) items.push_back(RawItem(it));
      data = ObjectFile("ITM", items, false);
    } else if (std::strcmp(name, "eric.obr") == 0) {
      data = ObjectFile("CHR", {RawTemplate(0, 0, 0, "Eric")}, true);
    } else if (std::strcmp(name, "remora.obr") == 0) {
      data = ObjectFile("CHR", {RawTemplate(kMonsterKind, 101, 3, "Remora")}, true);
    } else {
      data = ObjectFile("CHR", {}, true);
    }
    if (!pack.Append(name, data.data(), static_cast<uint32_t>(data.size()), stamp)) return false;
  }
  auto map = MapFile();
  if (!pack.Append("1stage.map", map.data(), static_cast<uint32_t>(map.size()), stamp)) return false;
  return pack.Finish();
}

// mkdtemp fills in the X's of tmpl. If it fails the path falls back to "/tmp", which the
// destructor leaves in place.
CTempDir::CTempDir() {
  char tmpl[] = "/tmp/kvserver-test-XXXXXX";
  char* p = mkdtemp(tmpl);
  m_path = p ? p : "/tmp";
}

CTempDir::~CTempDir() {
  std::error_code ec;
  if (m_path != "/tmp") std::filesystem::remove_all(m_path, ec);
}

SServerConfig TestConfig(const std::string& dbPath) {
  // Logging drops to warnings unless KVSERVER_LOG is set in the environment.
  if (!std::getenv("KVSERVER_LOG")) LogSetLevel(LogLevel::Warn);
  SServerConfig cfg;
  // With port 0 for all three listeners, tests reach the server through the ports it reports, such
  // as GamePort().
  cfg.portSignUp = cfg.portLogin = cfg.portGame = 0;
  cfg.dbPath = dbPath;
  // Password hashing is set to one pass over 8 KiB, so the many sign-ups in a test stay cheap. No
  // monsters or ground items are placed per stage.
  cfg.passwordOps = 1;
  cfg.passwordMemKiB = 8;
  cfg.monstersPerStage = 0;
  cfg.itemsPerStage = 0;
  cfg.workers = 2;
  cfg.residentKeyHex = std::string(64, 'a');
  cfg.checkMoves = false;  // players are placed on any cell; tests of the checks turn them on
  return cfg;
}

// If Start fails, the test is marked failed and no thread is started; Ok() then reports false.
CServerThread::CServerThread(SServerConfig cfg, const CWorldData& world)
    : m_server(std::make_unique<CServer>(std::move(cfg))) {
  std::string error;
  m_ok = m_server->Start(&error, &world) == 0;
  if (!m_ok) {
    ADD_FAILURE() << "server did not start: " << error;
    return;
  }
  m_thread = std::thread([this] { m_server->Run(); });
}

CServerThread::~CServerThread() {
  Stop();
}

// Join only when a thread runs, so Stop can be called again, and by the destructor after an
// explicit Stop.
void CServerThread::Stop() {
  if (m_thread.joinable()) {
    m_server->Stop();
    m_thread.join();
  }
}

CClient::~CClient() {
  Close();
}

// The moved-from client is left with fd -1, so its destructor closes nothing.
CClient::CClient(CClient&& o) noexcept : m_fd(o.m_fd), m_buf(std::move(o.m_buf)), m_closed(o.m_closed) {
  o.m_fd = -1;
}

// Any earlier socket is closed first. When from is given, the socket binds to that local address
// before connecting to loopback.
bool CClient::Connect(int port, const char* from) {
  Close();
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    Close();
    return false;
  }
  // Disabling Nagle sends each SendRaw at once, even a single byte.
  int one = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  m_buf.clear();
  m_closed = false;
  return true;
}

void CClient::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Loops over partial sends. MSG_NOSIGNAL makes a send to a closed peer return an error instead of
// raising SIGPIPE.
bool CClient::SendRaw(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size) {
    ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until at least need bytes are buffered. timeoutMs limits each wait in poll, not the whole
// call. A recv of zero or an error marks the client closed, and later calls return false at once.
bool CClient::Fill(size_t need, int timeoutMs) {
  while (m_buf.size() < need) {
    if (m_closed || m_fd < 0) return false;
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
    uint8_t tmp[65536];
    ssize_t n = ::recv(m_fd, tmp, sizeof tmp, 0);
    if (n <= 0) {
      m_closed = true;
      return false;
    }
    m_buf.insert(m_buf.end(), tmp, tmp + n);
  }
  return true;
}

// Returns fewer than n bytes, possibly none, when the timeout or a close comes first.
std::vector<uint8_t> CClient::ReadBytes(size_t n, int timeoutMs) {
  Fill(n, timeoutMs);
  size_t k = std::min(n, m_buf.size());
  std::vector<uint8_t> out(m_buf.begin(), m_buf.begin() + static_cast<long>(k));
  m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(k));
  return out;
}

// Framing takes three steps: the command byte picks a fixed body length, that body gives the
// variable length, and the total is 1+fixed+var. With fixed 4 and var 10, 15 bytes are taken off
// the buffer. With timeout 0 the call only checks what is ready, which lets callers drain without
// blocking.
bool CClient::ReadCommand(std::vector<uint8_t>* cmd, int timeoutMs) {
  if (!Fill(1, timeoutMs)) return false;
  int fixed = proto::FixedBodyLength(proto::EDir::ToClient, m_buf[0]);
  if (fixed < 0) {
    ADD_FAILURE() << "server sent invalid command byte " << int(m_buf[0]);
    return false;
  }
  if (!Fill(1 + static_cast<size_t>(fixed), timeoutMs)) return false;
  int var = proto::VariableBodyLength(proto::EDir::ToClient, m_buf[0], m_buf.data() + 1);
  if (var < 0) {
    ADD_FAILURE() << "server sent a bad length for command " << int(m_buf[0]);
    return false;
  }
  size_t total = 1 + static_cast<size_t>(fixed) + static_cast<size_t>(var);
  if (!Fill(total, timeoutMs)) return false;
  cmd->assign(m_buf.begin(), m_buf.begin() + static_cast<long>(total));
  m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(total));
  return true;
}

// Throws away whatever arrives until the peer closes. Returns false only when a wait times out
// with the socket still open.
bool CClient::WaitClosed(int timeoutMs) {
  std::vector<uint8_t> cmd;
  while (!m_closed) {
    m_buf.clear();
    if (!Fill(1, timeoutMs) && !m_closed) return false;
  }
  return true;
}

// True when no whole command arrives within the timeout.
bool CClient::Silent(int timeoutMs) {
  std::vector<uint8_t> cmd;
  return !ReadCommand(&cmd, timeoutMs);
}

// Twelve digits (fixed prefix and n modulo 100000) get a weighted sum; the check digit is (11 -
// sum%11)%10. A remainder of 0 gives 1, and a remainder of 1 gives 0. The result is six digits, a
// dash, six digits and the check digit.
std::string ResidentNumber(int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "9001011%05d", n % 100000);
  static const int kWeights[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * kWeights[i];
  std::string s(digits, 6);
  s += '-';
  s += std::string(digits + 6, 6);
  s += static_cast<char>('0' + (11 - sum % 11) % 10);
  return s;
}

// Returns the server's one-byte reply, or 0 when connecting, sending or reading fails; JoinGame
// counts 'P' as success.
char SignUp(int port, const SForm& f) {
  CSignUpRecord rec;
  rec.name = f.name;
  rec.personal = f.personal;
  rec.password = f.password;
  rec.resident = f.resident;
  rec.birth = f.birth;
  rec.address = f.address;
  rec.phone = f.phone;
  rec.email = f.email;
  uint8_t bytes[kSignUpSize];
  SignUpEncode(rec, bytes);
  CClient c;
  if (!c.Connect(port) || !c.SendRaw(bytes, sizeof bytes)) return 0;
  auto reply = c.ReadBytes(1);
  return reply.empty() ? 0 : static_cast<char>(reply[0]);
}

std::vector<uint8_t> LoginRaw(int port, const std::string& name, const std::string& password,
                              const char* from) {
  CLoginRequest req{name, password};
  uint8_t bytes[kLoginRequestSize];
  LoginRequestEncode(req, bytes);
  CClient c;
  if (!c.Connect(port, from) || !c.SendRaw(bytes, sizeof bytes)) return {};
  return c.ReadBytes(kHandOverSize);
}

// Every row goes to stage 0. INSERT OR REPLACE lets a second item on the same cell replace the
// first.
bool SeedGround(const std::string& dbPath, const std::vector<SGroundItem>& items) {
  CDatabase db;
  std::string err;
  if (db.Open(dbPath, false, &err) != 0) return false;
  for (const auto& g : items) {
    auto st = db.Prepare("INSERT OR REPLACE INTO ground_items(stage, x, y, item) VALUES(0,?,?,?)");
    st.Bind(1, g.x).Bind(2, g.y).Bind(3, g.item);
    if (!st.Run()) return false;
  }
  return true;
}

// Builds a fresh TestWorld on each call just to copy template 0's record.
std::vector<uint8_t> NewRecord() {
  const CWorldData& w = TestWorld();
  return std::vector<uint8_t>(w.templates[0].record.begin(), w.templates[0].record.end());
}

// Steps must come in this order: version check (expects 256), game login (id must be nonzero), the
// new character's full record as field 50, then EnterStage. Success means the first ObjectArea
// arrived.
bool JoinGame(int signUpPort, int loginPort, int gamePort, const std::string& name, int n, int x, int y,
              SPlayer* out) {
  SForm f;
  f.name = name;
  f.resident = ResidentNumber(n);
  if (SignUp(signUpPort, f) != 'P') return false;
  if (LoginRaw(loginPort, name, f.password).size() != kHandOverSize) return false;
  CClient& c = out->c;
  if (!c.Connect(gamePort)) return false;
  c.Send(proto::cs::AskVersion{});
  proto::sc::Version v;
  if (!c.WaitFor(&v) || v.version != 256) return false;
  proto::cs::Login login;
  login.name.Set(name);
  c.Send(login);
  proto::sc::LoginAnswer answer;
  if (!c.WaitFor(&answer) || answer.id == 0) return false;
  out->id = answer.id;
  out->name = name;
  proto::cs::StoreRecordField store;
  store.code = 50;
  store.record = NewRecord();
  c.Send(store);
  proto::cs::EnterStage enter;
  enter.stage = 1;
  enter.x = static_cast<uint16_t>(x);
  enter.y = static_cast<uint16_t>(y);
  c.Send(enter);
  proto::sc::ObjectArea area;
  return c.WaitFor(&area);
}

}  // namespace kv::server::test
