// Shared pieces of the updater tests: a temporary installation, a release signed with a
// test key, a scriptable update server on loopback and a view that records.
#pragma once

#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteReader.h"
#include "common/EventLoop.h"
#include "common/PackWriter.h"
#include "common/Release.h"
#include "common/UpdateProtocol.h"
#include "tests/support/Loopback.h"
#include "updater/Updater.h"

namespace kv::test {

namespace fs = std::filesystem;

// Copies the string's characters as bytes, with no terminator added.
inline std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A file that cannot be opened yields an empty vector, because the failed stream reads as end of
// input at once.
inline std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates an existing file, so the result holds exactly these bytes.
inline void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// mkdtemp replaces the X's with a unique suffix and creates the directory; the destructor deletes
// it with everything inside.
class CTempDir {
 public:
  CTempDir() {
    std::string t = (fs::temp_directory_path() / "ruvane-test-XXXXXX").string();
    m_path = ::mkdtemp(t.data());
  }
  // Each filesystem call takes the error code, so a half-removed tree or a missing path never
  // throws out of the destructor.
  ~CTempDir() {
    std::error_code ec;
    // Releases are read-only; make them removable.
    for (auto& e : fs::recursive_directory_iterator(m_path, ec))
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

// The stamp is a pair of words carried into the pack index and the release manifest along with the
// name and bytes.
struct SEntry {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t stamp[2] = {0, 0};
};

// The second stamp word is derived from the first by xor, so different stamps give different
// pairs; for example stamp 4 gives {4, 0x5A5E}.
inline SEntry Entry(const std::string& name, const std::string& data, uint32_t stamp) {
  SEntry e;
  e.name = name;
  e.data = Bytes(data);
  e.stamp[0] = stamp;
  e.stamp[1] = stamp ^ 0x5A5A;
  return e;
}

// Entries are written in the order given; the first failing append returns false, otherwise Finish
// decides the result.
inline bool WritePack(const fs::path& path, const std::vector<SEntry>& entries) {
  CResFileWriter w;
  if (!w.Create(path.c_str())) return false;
  for (const auto& e : entries)
    if (!w.Append(e.name.c_str(), e.data.data(), uint32_t(e.data.size()), e.stamp)) return false;
  return w.Finish();
}

// A release as the server holds it.
struct SRelease {
  SVersions versions;
  std::vector<uint8_t> launcher, client;
  std::vector<SEntry> entries;  // without release.sig
  // Goes into the signed manifest; the tests expect a release whose serial is below the installed
  // one to be refused.
  uint64_t serial = 1;
};

// Each instance makes a fresh libsodium signing key pair, so two STestKey objects never sign
// alike, which the other-key test relies on.
struct STestKey {
  uint8_t pub[kReleasePublicKeySize];
  uint8_t sec[kReleaseSecretKeySize];
  STestKey() {
    ReleaseCryptoReady();
    crypto_sign_keypair(pub, sec);
  }
  // Writes the pinned key file as one text line: the tag, then the public key in hex.
  void WritePub(const fs::path& path) const {
    std::ofstream(path) << "kvrelease-pub " << ReleaseHex(pub, sizeof pub) << "\n";
  }
};

// OUT must hold kReleaseHashSize bytes; the whole buffer is hashed in one update.
inline void HashOf(const std::vector<uint8_t>& b, uint8_t out[kReleaseHashSize]) {
  CReleaseHasher h;
  h.Update(b.data(), b.size());
  h.Final(out);
}

// Builds the manifest that the fake server signs: serial, versions, sizes and hashes of both
// programs, then one record per entry in the release's order.
inline SReleaseManifest ManifestOf(const SRelease& r) {
  SReleaseManifest m;
  m.serial = r.serial;
  m.launcherVersion = r.versions.launcher;
  m.clientVersion = r.versions.client;
  m.launcher.size = uint32_t(r.launcher.size());
  HashOf(r.launcher, m.launcher.hash);
  m.client.size = uint32_t(r.client.size());
  HashOf(r.client, m.client.hash);
  for (const auto& e : r.entries) {
    SReleaseEntry re;
    // At most 20 bytes of the name are copied into the record's name field.
    std::strncpy(re.name, e.name.c_str(), 20);
    re.size = uint32_t(e.data.size());
    re.stamp[0] = e.stamp[0];
    re.stamp[1] = e.stamp[1];
    HashOf(e.data, re.hash);
    m.entries.push_back(re);
  }
  return m;
}

// Writes an installation: version, korvan, tessarine, Resource.dat and release.pub.
inline void WriteInstallation(const fs::path& dir, const SRelease& r, const STestKey& key,
                              const std::vector<uint8_t>* releaseSig = nullptr) {
  // SetUp calls this without a signature, so the first installation has no release.sig entry.
  fs::create_directories(dir);
  // For versions 0x01000000 this writes "1 0 0 0" on each of two lines, launcher first, as the
  // tests compare.
  std::ofstream(dir / "version") << FormatVersionText(r.versions);
  WriteBytes(dir / "korvan", r.launcher);
  WriteBytes(dir / "tessarine", r.client);
  // A copy, so that adding release.sig leaves the caller's release untouched.
  std::vector<SEntry> entries = r.entries;
  if (releaseSig) {
    SEntry s;
    s.name = kReleaseEntryName;
    s.data = *releaseSig;
    // The stamp comes from the signature's bytes in the same way the server stamps its own
    // release.sig, so the two agree.
    PackContentStamp(s.data.data(), s.data.size(), s.stamp);
    entries.push_back(s);
  }
  WritePack(dir / "Resource.dat", entries);
  key.WritePub(dir / "release.pub");
}

// How the fake server misbehaves.
struct SServerFaults {
  size_t piece = 0;                  // send every answer in pieces of this size (0: whole)
  // Microseconds slept after each piece; with one-byte pieces this slows a transfer enough for a
  // cancel to land mid-way.
  int pieceDelayUs = 0;
  uint32_t shortAnswerCode = 0;      // send only half the answer of this code, then close
  uint32_t extraByteCode = 0;        // one byte more after the answer of this code
  std::string closeInEntry;          // close after half of this entry
  std::string tamperEntry;           // serve this entry with one byte changed
  // Flips the lowest bit of the launcher file's middle byte.
  bool tamperLauncher = false;
  bool dropRelease = false;          // no release.sig in the index
  std::vector<uint8_t> indexOverride;  // served as the index (with its info)
  // 0xFFFFFFFF means unset, and the real entry count is sent.
  uint32_t indexInfoCount = 0xFFFFFFFF;  // served as the count of code 5 when set
};

// A scriptable update server on loopback, one connection at a time, on its own thread.
class CFakeUpdateServer {
 public:
  // All served data is built here before the thread starts, so Run reads m_index and m_data
  // without a lock. The index holds the release's entries plus release.sig unless dropped, sorted
  // with PackNameCompare and numbered by sorted position.
  CFakeUpdateServer(const SRelease& release, const STestKey& key, SServerFaults faults = {})
      : m_release(release), m_faults(std::move(faults)) {
    m_sig = ReleaseSign(ManifestOf(release), key.sec);
    std::vector<PackIndexEntry> idx;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& data, const uint32_t* stamp) {
      PackIndexEntry e;
      std::strncpy(e.name, name.c_str(), 20);
      e.size = e.size2 = uint32_t(data.size());
      e.stamp[0] = stamp[0];
      e.stamp[1] = stamp[1];
      idx.push_back(e);
      // Keyed by lower-case name so requests are matched ignoring case.
      m_data[Lower(name)] = data;
    };
    for (const auto& e : release.entries) add(e.name, e.data, e.stamp);
    if (!m_faults.dropRelease) {
      uint32_t st[2];
      PackContentStamp(m_sig.data(), m_sig.size(), st);
      add(kReleaseEntryName, m_sig, st);
    }
    // Sorting before numbering makes each number equal the entry's place in the sorted index.
    std::sort(idx.begin(), idx.end(), [](auto& a, auto& b) { return PackNameCompare(a.name, b.name) < 0; });
    m_index.resize(idx.size() * kPackEntrySize);
    for (size_t i = 0; i < idx.size(); ++i) {
      idx[i].number = uint16_t(i);
      PackEncodeEntry(idx[i], m_index.data() + i * kPackEntrySize);
    }
    // The override replaces only the index bytes; m_data still serves the real entries by name.
    if (!m_faults.indexOverride.empty()) m_index = m_faults.indexOverride;
    m_listen = ListenLoopback(&m_port);
    // Started last, after every member that Run reads has been set.
    m_thread = std::thread([this] { Run(); });
  }
  // m_stop is set first so ReadExact, which polls every 100 ms, gives up on an idle client; the
  // shutdown wakes a blocked accept so Run returns before the join.
  ~CFakeUpdateServer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  int Port() const { return m_port; }
  const std::vector<uint8_t>& Signature() const { return m_sig; }
  // Names asked for with code 7, over all connections.
  std::vector<std::string> EntryRequests() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_entryRequests;
  }

 private:
  // ASCII letters only; other bytes stay as they are.
  static std::string Lower(std::string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  }
  // Partial reads accumulate until N bytes arrive; false on close, error, or once m_stop is seen
  // during a quiet 100 ms poll.
  bool ReadExact(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 100) == 0) {
        if (m_stop) return false;
        continue;
      }
      ssize_t r = ::recv(fd, p + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  // With piece 0 the whole buffer goes in one send; partial sends are continued. MSG_NOSIGNAL
  // turns a write to a closed peer into an error instead of a SIGPIPE that would end the test
  // process.
  bool SendAll(int fd, const uint8_t* p, size_t n) {
    size_t piece = m_faults.piece ? m_faults.piece : n;
    for (size_t off = 0; off < n;) {
      size_t k = std::min(piece, n - off);
      ssize_t w = ::send(fd, p + off, k, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += size_t(w);
      if (m_faults.pieceDelayUs) ::usleep(useconds_t(m_faults.pieceDelayUs));
    }
    return true;
  }
  // Connections are served one after another; accept fails once the destructor shuts the socket
  // down, which ends the thread.
  void Run() {
    while (!m_stop) {
      int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      Serve(fd);
      ::close(fd);
    }
  }
  // Answers requests on one connection until a fault, an unknown code, an unknown entry or a
  // failed read returns, after which Run closes the socket.
  void Serve(int fd) {
    for (;;) {
      // Sized for the longer entry request; other codes use only the header part.
      uint8_t req[kUpdateEntryRequestSize] = {};
      if (!ReadExact(fd, req, kUpdateHeaderSize)) return;
      // The request code is read from the first header bytes with Le32.
      uint32_t code = Le32(req);
      std::vector<uint8_t> reply;
      uint8_t a[8];
      switch (code) {
        case kReqLauncherVersion:
          UpdateEncodeAnswer(m_release.versions.launcher, uint32_t(m_release.launcher.size()), a);
          reply.assign(a, a + 8);
          break;
        case kReqClientVersion:
          UpdateEncodeAnswer(m_release.versions.client, uint32_t(m_release.client.size()), a);
          reply.assign(a, a + 8);
          break;
        case kReqIndexInfo:
          // The count normally equals the number of encoded entries; for example four release
          // entries plus release.sig give 5, with 5 * kPackEntrySize as the size.
          UpdateEncodeAnswer(m_faults.indexInfoCount != 0xFFFFFFFF ? m_faults.indexInfoCount
                                                                   : uint32_t(m_index.size() / kPackEntrySize),
                             uint32_t(m_index.size()), a);
          reply.assign(a, a + 8);
          break;
        case kReqLauncherFile:
          reply = m_release.launcher;
          if (m_faults.tamperLauncher && !reply.empty()) reply[reply.size() / 2] ^= 1;
          break;
        case kReqClientFile:
          reply = m_release.client;
          break;
        case kReqIndex:
          reply = m_index;
          break;
        case kReqEntry: {
          // Only entry requests carry a name after the header, so only here is the rest read.
          if (!ReadExact(fd, req + kUpdateHeaderSize, kUpdateEntryRequestSize - kUpdateHeaderSize)) return;
          std::string name(reinterpret_cast<char*>(req + kUpdateHeaderSize));
          {
            std::lock_guard<std::mutex> g(m_mutex);
            m_entryRequests.push_back(name);
          }
          auto it = m_data.find(Lower(name));
          // A name the server does not hold closes the connection without an answer.
          if (it == m_data.end()) return;
          reply = it->second;
          // Tamper and close faults compare the name exactly as requested, while the lookup above
          // ignores case.
          if (name == m_faults.tamperEntry && !reply.empty()) reply[0] ^= 0x40;
          // Half the entry, rounded down, is sent before closing; this path skips the short and
          // extra-byte faults below.
          if (name == m_faults.closeInEntry) {
            SendAll(fd, reply.data(), reply.size() / 2);
            return;
          }
          break;
        }
        default:
          return;
      }
      // Half of the built answer, rounded down, is sent, then the connection closes.
      if (code == m_faults.shortAnswerCode) {
        SendAll(fd, reply.data(), reply.size() / 2);
        return;
      }
      // The extra byte follows the full answer on the same connection.
      if (code == m_faults.extraByteCode) reply.push_back(0x7E);
      if (!SendAll(fd, reply.data(), reply.size())) return;
    }
  }

  SRelease m_release;
  SServerFaults m_faults;
  std::vector<uint8_t> m_sig, m_index;
  std::map<std::string, std::vector<uint8_t>> m_data;
  int m_listen = -1, m_port = 0;
  // Written by the destructor and read on the server thread.
  std::atomic<bool> m_stop{false};
  // Guards m_entryRequests only.
  std::mutex m_mutex;
  std::vector<std::string> m_entryRequests;
  std::thread m_thread;
};

// Records every call the updater makes; AskYesNo always answers no, so tests can count questions
// without the updater acting on a yes.
class CRecordingView : public IUpdaterView {
 public:
  void SetStatus(const std::string& text) override { statuses.push_back(text); }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    return false;
  }
  void Finished(EUpdateResult r) override { result = r; }
  std::vector<std::string> statuses, warnings, questions;
  std::vector<int> progress;
  // Stays Running until the updater calls Finished.
  EUpdateResult result = EUpdateResult::Running;
};

// Runs one update in this thread against PORT; gives up after LIMIT.
inline EUpdateResult RunUpdate(const fs::path& dir, int port, CRecordingView& view, int stallSeconds = 120,
                               std::chrono::seconds limit = std::chrono::seconds(60), CUpdater** out = nullptr) {
  // Drives the updater on the calling thread: each Tick is followed by a 10 ms poll of the main
  // poller, skipped once the update has ended.
  SUpdaterSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.dir = dir.string();
  s.stallSeconds = stallSeconds;
  CUpdater u(s, view);
  u.Start();
  auto end = std::chrono::steady_clock::now() + limit;
  while (u.Running() && std::chrono::steady_clock::now() < end) {
    u.Tick();
    if (!u.Running()) break;
    CPoller::Main().Poll(10);
  }
  // When LIMIT passes first, the run is cancelled so the returned result is not Running.
  if (u.Running()) u.Cancel();
  if (out) *out = nullptr;
  return u.Result();
}

}  // namespace kv::test
