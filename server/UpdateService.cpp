/*
 * Serves the update protocol: version queries, the launcher and client programs, the pack's index
 * and single pack entries. A snapshot captures one release folder as open descriptors, sizes, an
 * encoded index and an optional release.sig. Each connection takes the snapshot current when it
 * opens and keeps it, so it reads one release throughout; a new snapshot is built when the
 * resolved folder or the pack's inode or mtime changes. Handle parses requests one by one and sets
 * up a reply in the connection's SConn. Pump streams the reply in pieces; the reactor's writable
 * callback calls it again as output drains, and with a rate limit a 50 ms timer retries
 * connections that ran out of tokens. A finished reply leads back into Handle for requests already
 * buffered.
 */
#include "server/UpdateService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/ByteReader.h"
#include "common/Log.h"
#include "common/PackWriter.h"
#include "common/Release.h"
#include "common/UpdateProtocol.h"

namespace kv::server {

namespace {

// The size of each read and Send. A piece is queued only while all of it fits under the
// connection's output limit.
constexpr size_t kPiece = 64 * 1024;

// Only ASCII A–Z are lowered, other bytes stay as they are, so entry names match whatever case the
// client uses.
std::string Lower(const std::string& s) {
  std::string r = s;
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// Closes on destruction. A snapshot dropped after a failed build, or by its last user, therefore
// closes its files.
struct SFd {
  int fd = -1;
  ~SFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// folder, packInode and packMtime are what Snapshot compares to decide whether this snapshot is
// still current.
struct CUpdateService::SSnapshot {
  std::string folder;
  ino_t packInode = 0;
  time_t packMtime = 0;
  SVersions versions;
  SFd launcher, client, pack;
  uint32_t launcherSize = 0, clientSize = 0;
  std::vector<uint8_t> index;    // served: the pack's entries and release.sig
  std::vector<uint8_t> release;  // release.sig, when the folder has one
  struct SEntry {
    // For release.sig, offset is into the release bytes in memory, not into the pack.
    uint32_t offset = 0, size = 0;
    bool release = false;
  };
  std::unordered_map<std::string, SEntry> byName;  // lower case
};

// Owned by m_conns under the connection id, with c.user pointing at it. Holding snap keeps the
// release's descriptors open for a streaming reply even after m_current has moved on.
struct CUpdateService::SConn {
  std::shared_ptr<const SSnapshot> snap;
  uint32_t address = 0;
  int requests = 0;
  // The reply being streamed: from a file, or from the snapshot's memory.
  int fd = -1;
  const uint8_t* mem = nullptr;
  // left 0 means no reply is in progress. tokens and refilled are the rate bucket; refilled 0
  // means it has not been seeded yet.
  uint64_t offset = 0, left = 0;
  uint64_t tokens = 0, refilled = 0;
  uint64_t started = 0;  // when the reply's request arrived
};

CUpdateService::CUpdateService(CReactor& reactor, SUpdateServiceConfig cfg) : m_reactor(reactor), m_cfg(std::move(cfg)) {
  // Without a rate limit no timer is needed, because Pump never waits for tokens.
  if (m_cfg.rateBytesPerSec) m_reactor.AddTimer(50, [this] { PumpThrottled(); });
}

CUpdateService::~CUpdateService() = default;

std::string CUpdateService::CurrentFolder() const {
  // With a releases folder, its "current" entry is served; otherwise the folder of the game's pack
  // is served.
  std::string path = m_cfg.releases.empty() ? m_cfg.folder : m_cfg.releases + "/current";
  char buf[PATH_MAX];
  // "current" is switched by an atomic rename of a link; resolve it once per connection.
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool CUpdateService::CheckServable(std::string* error) {
  return Snapshot(error) != nullptr;
}

std::shared_ptr<const CUpdateService::SSnapshot> CUpdateService::Snapshot(std::string* error) {
  std::string folder = CurrentFolder();
  struct stat st {};
  std::string packPath = folder + "/Resource.dat";
  // The current snapshot is reused only while the folder resolves the same and the pack keeps its
  // inode and mtime. A replaced or rewritten pack, or a failed stat, leads to a rebuild.
  if (m_current && m_current->folder == folder && ::stat(packPath.c_str(), &st) == 0 &&
      st.st_ino == m_current->packInode && st.st_mtime == m_current->packMtime)
    return m_current;

  // On any failure the partial snapshot is dropped, closing what it opened, and m_current stays as
  // it was.
  auto s = std::make_shared<SSnapshot>();
  s->folder = folder;
  auto fail = [&](const std::string& why) -> std::shared_ptr<const SSnapshot> {
    if (error) *error = folder + ": " + why;
    return nullptr;
  };
  if (!ReadVersionFile(folder + "/version", &s->versions)) return fail("no version file");
  // Sizes above 32 bits are refused because the answers carry a uint32_t size.
  for (auto [name, fd, size] : {std::tuple{"korvan", &s->launcher, &s->launcherSize},
                                std::tuple{"tessarine", &s->client, &s->clientSize}}) {
    fd->fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat fs {};
    if (fd->fd < 0 || ::fstat(fd->fd, &fs) != 0 || fs.st_size > 0xFFFFFFFFll) return fail(std::string("cannot read ") + name);
    *size = uint32_t(fs.st_size);
  }
  s->pack.fd = ::open(packPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat ps {};
  if (s->pack.fd < 0 || ::fstat(s->pack.fd, &ps) != 0) return fail("cannot read Resource.dat");
  s->packInode = ps.st_ino;
  s->packMtime = ps.st_mtime;
  // The index is read from the file this snapshot holds open.
  CResFileReader reader;
  // The reader opens a path, and this path names the descriptor already held rather than whatever
  // file the folder holds now.
  std::string self = "/proc/self/fd/" + std::to_string(s->pack.fd);
  if (!reader.Open(self.c_str())) return fail("Resource.dat is not a pack");
  std::vector<PackIndexEntry> entries;
  for (int i = 0; i < reader.Count(); ++i) {
    PackIndexEntry e = *reader.Entry(i);
    // Checked in 64 bits so offset + size cannot wrap. Later preads of an entry therefore stay
    // within the pack's length.
    if (uint64_t(e.offset) + e.size > reader.FileLength()) return fail(std::string("entry ") + e.name + " lies outside the pack");
    entries.push_back(e);
    s->byName[Lower(e.name)] = {e.offset, e.size, false};
  }
  SFd rel;
  rel.fd = ::open((folder + "/" + kReleaseEntryName).c_str(), O_RDONLY | O_CLOEXEC);
  if (rel.fd >= 0) {
    uint8_t buf[4096];
    // Reading stops once 1 MiB is reached, so at most 1 MiB plus 4095 bytes is kept.
    for (ssize_t n; (n = ::read(rel.fd, buf, sizeof buf)) > 0 && s->release.size() < (1u << 20);)
      s->release.insert(s->release.end(), buf, buf + n);
    // A pack entry of the same name would give two index entries answering to one name.
    if (s->byName.count(Lower(kReleaseEntryName))) return fail("the pack itself holds release.sig");
    PackIndexEntry e;
    std::strcpy(e.name, kReleaseEntryName);
    e.size = e.size2 = uint32_t(s->release.size());
    PackContentStamp(s->release.data(), s->release.size(), e.stamp);
    entries.push_back(e);
    s->byName[kReleaseEntryName] = {0, e.size, true};
  }
  // Checked after release.sig is added, so it counts toward the limit.
  if (entries.size() > size_t(kPackMaxEntries)) return fail("more than 3000 entries");
  // Entries are sorted by the pack's name order, then numbered by position (0, 1, 2, …) with
  // position zeroed before encoding.
  std::sort(entries.begin(), entries.end(),
            [](const PackIndexEntry& a, const PackIndexEntry& b) { return PackNameCompare(a.name, b.name) < 0; });
  s->index.resize(entries.size() * kPackEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].number = uint16_t(i);
    entries[i].position = 0;
    PackEncodeEntry(entries[i], s->index.data() + i * kPackEntrySize);
  }
  KV_INFO("update: serving %s (%zu entries)", folder.c_str(), entries.size());
  // m_current changes only after a complete build.
  m_current = s;
  return m_current;
}

void CUpdateService::OnOpen(CConnection& c) {
  auto owned = std::make_unique<SConn>();
  SConn* st = owned.get();
  // The state is registered before any Close below, so OnClosed finds c.user and undoes the
  // address count.
  m_conns[c.Id()] = std::move(owned);
  c.user = st;
  st->address = c.PeerAddress();
  // The count is raised before the check, so a refused connection is counted too; its OnClosed
  // takes it off again.
  if (++m_perAddress[st->address] > m_cfg.maxPerAddress) {
    c.Close("too many update connections from one address");
    return;
  }
  std::string error;
  st->snap = Snapshot(&error);
  if (!st->snap) {
    KV_ERROR("update: cannot serve: %s", error.c_str());
    c.Close("no release to serve");
    return;
  }
  c.SetIdleLimit(m_cfg.idleMs);
  // The reactor calls this when queued output drains, which resumes a reply held back by the
  // output limit.
  c.SetWritable([this](CConnection& conn) { Pump(conn); });
}

void CUpdateService::OnClosed(CConnection& c) {
  auto* st = static_cast<SConn*>(c.user);
  if (!st) return;
  // Removed so that PumpThrottled never pumps a connection that is gone.
  m_throttled.erase(&c);
  // An address whose count reaches zero is dropped, so the map holds only addresses with open
  // connections.
  if (--m_perAddress[st->address] <= 0) m_perAddress.erase(st->address);
  c.user = nullptr;
  m_conns.erase(c.Id());
}

void CUpdateService::OnInput(CConnection& c) {
  Handle(c);
}

void CUpdateService::Handle(CConnection& c) {
  auto* st = static_cast<SConn*>(c.user);
  // One reply at a time: requests sent ahead wait until the one being sent is out.
  while (!c.Closed() && st->left == 0 && !c.Input().empty()) {
    uint32_t code = 0;
    std::string name;
    size_t used = 0;
    EUpdateParse r = UpdateParseRequest(c.Input().data(), c.Input().size(), &code, &name, &used);
    // A partial request stays in the input; OnInput calls Handle again when more bytes arrive.
    if (r == EUpdateParse::NeedMore) return;
    if (r == EUpdateParse::Bad) {
      KV_WARN("update: %s sent a bad request (code %u)", c.Peer().c_str(), Le32(c.Input().data()));
      c.Close("bad update request");
      return;
    }
    c.Consume(used);
    // Counted per connection and after consuming, so the request that passes maxRequests closes
    // the connection.
    if (++st->requests > m_cfg.maxRequests) {
      c.Close("too many update requests");
      return;
    }
    const SSnapshot& s = *st->snap;
    uint8_t answer[kUpdateAnswerSize];
    // The three queries are answered whole at once. A code matched by no case sends nothing, and
    // the loop goes on to the next request.
    switch (code) {
      case kReqLauncherVersion:
        UpdateEncodeAnswer(s.versions.launcher, s.launcherSize, answer);
        c.Send(answer, sizeof answer);
        break;
      case kReqClientVersion:
        UpdateEncodeAnswer(s.versions.client, s.clientSize, answer);
        c.Send(answer, sizeof answer);
        break;
      case kReqIndexInfo:
        // The entry count and the byte size: 120 entries give 120 and 120 × kPackEntrySize.
        UpdateEncodeAnswer(uint32_t(s.index.size() / kPackEntrySize), uint32_t(s.index.size()), answer);
        c.Send(answer, sizeof answer);
        break;
      // Each streaming case rebuilds SConn, keeping the snapshot, address, request count and rate
      // bucket, and setting the source, start offset and length. started returns to 0 and is set
      // below.
      case kReqLauncherFile:
        *st = {st->snap, st->address, st->requests, s.launcher.fd, nullptr, 0, s.launcherSize, st->tokens, st->refilled};
        break;
      case kReqClientFile:
        *st = {st->snap, st->address, st->requests, s.client.fd, nullptr, 0, s.clientSize, st->tokens, st->refilled};
        break;
      case kReqIndex:
        *st = {st->snap, st->address, st->requests, -1, s.index.data(), 0, s.index.size(), st->tokens, st->refilled};
        break;
      case kReqEntry: {
        auto it = s.byName.find(Lower(name));
        if (it == s.byName.end()) {
          KV_WARN("update: %s asked for an unknown entry", c.Peer().c_str());
          c.Close("unknown entry");
          return;
        }
        if (it->second.release)
          *st = {st->snap, st->address, st->requests, -1, s.release.data(), 0, s.release.size(), st->tokens, st->refilled};
        else
          *st = {st->snap, st->address, st->requests, s.pack.fd, nullptr, it->second.offset, it->second.size, st->tokens, st->refilled};
        break;
      }
    }
    // With a reply in progress the loop condition stops parsing. Pump may finish a small reply at
    // once and parse further requests itself.
    if (st->left > 0) {
      // A long reply is not idleness.
      st->started = MonotonicMs();
      c.SetIdleLimit(0);
      Pump(c);
    }
  }
}

void CUpdateService::Pump(CConnection& c) {
  auto* st = static_cast<SConn*>(c.user);
  if (!st || c.Closed()) return;
  // Reached from the writable callback when no reply is in progress, so buffered requests are
  // parsed.
  if (st->left == 0) {
    Handle(c);
    return;
  }
  uint8_t buf[kPiece];
  // With a 1 MiB limit and 1,000,000 bytes queued, 1,000,000 + 65,536 exceeds 1,048,576, so Pump
  // waits for the writable callback.
  while (st->left > 0 && !c.Closed() && c.Queued() + kPiece <= c.MaxOutput()) {
    size_t n = size_t(std::min<uint64_t>(st->left, kPiece));
    if (m_cfg.rateBytesPerSec) {
      uint64_t now = MonotonicMs();
      // The first call seeds the bucket with a twentieth of a second's worth of bytes plus one.
      if (st->refilled == 0) st->refilled = now, st->tokens = m_cfg.rateBytesPerSec / 20 + 1;
      // Refilled by elapsed milliseconds × rate / 1000 and capped at the larger of one second's
      // rate and one piece. At 100000 B/s, 30 ms adds 3000 tokens. A piece shrinks to the tokens
      // available.
      st->tokens = std::min<uint64_t>(st->tokens + (now - st->refilled) * m_cfg.rateBytesPerSec / 1000,
                                      std::max<uint64_t>(m_cfg.rateBytesPerSec, kPiece));
      st->refilled = now;
      n = size_t(std::min<uint64_t>(n, st->tokens));
      // The reply stays in place; the 50 ms timer retries through PumpThrottled.
      if (n == 0) {
        m_throttled.insert(&c);
        return;
      }
      st->tokens -= n;
    }
    if (st->mem) {
      c.Send(st->mem + st->offset, n);
    } else {
      // pread neither uses nor moves the descriptor's file position, so connections sharing a
      // snapshot's descriptor do not disturb one another.
      ssize_t got = ::pread(st->fd, buf, n, off_t(st->offset));
      // Fewer bytes than asked closes the connection instead of sending a shorter entry.
      if (got != ssize_t(n)) {
        KV_ERROR("update: cannot read the release: %s", got < 0 ? std::strerror(errno) : "short read");
        c.Close("release file unreadable");
        return;
      }
      c.Send(buf, n);
    }
    st->offset += n;
    st->left -= n;
  }
  if (st->left == 0) {
    m_throttled.erase(&c);
    // The reply is done, so its source no longer applies.
    st->fd = -1;
    st->mem = nullptr;
    // Idleness counts from the request; the time spent sending is not held against it.
    c.SetIdleLimit(MonotonicMs() - st->started + m_cfg.idleMs);
    Handle(c);
  }
}

void CUpdateService::PumpThrottled() {
  // The set is copied and cleared first, because Pump may put the same connection back while this
  // loop runs.
  std::vector<CConnection*> all(m_throttled.begin(), m_throttled.end());
  m_throttled.clear();
  for (CConnection* c : all) Pump(*c);
}

}  // namespace kv::server
