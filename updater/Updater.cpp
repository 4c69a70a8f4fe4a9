/*
 * Runs a self-update over one server connection. Start checks the install folder, takes an
 * exclusive lock, and loads the installed version file, pack and release key. Steps posted to a
 * queue and run from Tick then ask for the launcher and client versions, the pack index and the
 * signed release entry, and download whatever differs. Each download is hashed against the signed
 * manifest and kept in a cache named by its hash, and the pack is rebuilt into a temporary file.
 * Close checks everything again and swaps it in through an undoable journal; m_step tells OnData
 * what arriving bytes belong to.
 */
#include "updater/Updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ByteReader.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/Settings.h"
#include "common/Spawn.h"
#include "updater/UpdaterTexts.h"

namespace kv {

namespace T = texts::updater;

namespace {

constexpr char kLauncherName[] = "korvan";
constexpr char kClientName[] = "tessarine";
constexpr char kPackName[] = "Resource.dat";
constexpr size_t kReadBuffer = 64 * 1024;
// The largest release.sig a server may announce: a full manifest.
constexpr uint32_t kReleaseMaxSize = 128 + kReleaseMaxEntries * 65 + 64;

// Compares two full release hashes byte by byte; both pointers must hold kReleaseHashSize bytes.
bool SameHash(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kReleaseHashSize) == 0;
}

// Succeeds only when the file holds exactly SIZE bytes. The extra one-byte read must return 0 (end
// of file), so a longer file also fails. For example, SIZE 10 and an 11-byte file gives got == 10
// but atEnd false. On failure *out may hold partial data.
bool ReadFileBytes(const std::string& path, uint32_t size, std::vector<uint8_t>* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out->data() + got, size - got);
    // An interrupted read is retried; any other error or an early end of file leaves got short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  uint8_t extra;
  bool atEnd = ::read(fd, &extra, 1) == 0;
  ::close(fd);
  return got == size && atEnd;
}

// Copies in kReadBuffer chunks and creates or truncates the destination with mode 0644. A short
// write counts as failure, and a failed close of the destination does too.
bool CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // If the destination cannot be opened, ok starts false, the loop never runs and only the source
  // is closed.
  bool ok = out >= 0;
  std::vector<uint8_t> buf(kReadBuffer);
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = ::write(out, buf.data(), size_t(n)) == n;
  }
  ::close(in);
  // close is checked because buffered write errors can first show up there.
  if (out >= 0) ok = ::close(out) == 0 && ok;
  return ok;
}

}  // namespace

// State of the one file being downloaded. It is written to the .part path and renamed to the final
// cache path only after its hash matches the expected one. The destructor closes a still-open
// descriptor, so resetting m_download abandons a partial file.
struct CUpdater::SDownload {
  int fd = -1;
  std::string part, final;
  uint32_t size = 0, got = 0;
  uint8_t expect[kReleaseHashSize] = {};
  CReleaseHasher hasher;
  ~SDownload() {
    if (fd >= 0) ::close(fd);
  }
};

CUpdater::CUpdater(SUpdaterSettings settings, IUpdaterView& view, CPoller* poller)
    : m_settings(std::move(settings)), m_view(view), m_poller(poller) {
  // An empty settings folder means the updater works on the folder its own program runs from.
  m_dir = m_settings.dir.empty() ? ProgramFolder() : m_settings.dir;
}

CUpdater::~CUpdater() {
  if (m_socket) m_socket->Close();
  if (m_lockFd >= 0) ::close(m_lockFd);
}

// ---- start --------------------------------------------------------------------------------

// Programs in a bin/ folder whose data lives in a system data folder came from a
// package: the package manager owns those files, whoever runs the updater.
static bool SystemInstallation(const std::string& dir) {
  // A version file in DIR itself means a normal writable install. Otherwise the install counts as
  // packaged only when a data folder other than DIR and the program folder has a version file.
  struct stat st {};
  if (::stat((dir + "/version").c_str(), &st) == 0) return false;
  std::string data = FindDataDir();
  return data != dir && data != ProgramFolder() && ::stat((data + "/version").c_str(), &st) == 0;
}

void CUpdater::Start() {
  if (SystemInstallation(m_dir)) {
    Fail(std::string(T::kReadOnlyFolder) + "\n" + T::kPackagedInstallation);
    return;
  }
  struct statvfs vfs {};
  // A folder that cannot be written, or one on a read-only file system, stops the update. If
  // statvfs itself fails, only the access check applies.
  if (::access(m_dir.c_str(), W_OK) != 0 || (::statvfs(m_dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))) {
    Fail(T::kReadOnlyFolder);
    return;
  }
  if (!MakeDirs(Path(kCacheDir), 0700)) {
    Fail(std::string(T::kWriteError) + "\n" + Path(kCacheDir));
    return;
  }
  // The lock descriptor stays open until Close or the destructor. LOCK_NB makes a second updater
  // fail at once instead of waiting.
  m_lockFd = ::open(Path(kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
    Fail(T::kAlreadyRunning);
    return;
  }
  std::string detail;
  // A half-applied journal from an earlier run is settled before anything else is touched. Only a
  // warning is logged; the update carries on.
  EPendingUpdate pending = FinishPendingUpdate(m_dir, &detail);
  if (pending != EPendingUpdate::None) KV_WARN("ruvane: an interrupted update: %s", detail.c_str());
  // Stale temporaries of a killed run; verified downloads in the cache stay.
  RemoveTemporaries();
  ::unlink(Path(std::string(kVersionFile) + ".tmp").c_str());
  if (DIR* d = ::opendir(Path(kCacheDir).c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // Only names longer than ".part" are matched, so a file named exactly ".part" stays.
      // Finished cache files, named by hash alone, are kept for reuse.
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) ::unlink((Path(kCacheDir) + "/" + n).c_str());
    }
    ::closedir(d);
  }

  if (!ReadVersionFile(Path(kVersionFile), &m_installed)) {
    Fail(T::kNoVersionFile);
    return;
  }
  // m_new starts as the installed versions, and OnAnswer changes only the launcher or client
  // number that the server reports differently.
  m_new = m_installed;
  if (!m_oldPack.Open(Path(kPackName).c_str())) {
    Fail(T::kNoPack);
    return;
  }
  // A copy of the old index is kept because CheckRelease and Rebuild address old entries by
  // position.
  for (int i = 0; i < m_oldPack.Count(); ++i) m_oldIndex.push_back(*m_oldPack.Entry(i));
  int sig = m_oldPack.Find(kReleaseEntryName);
  if (sig >= 0) {
    // At most kReleaseMaxSize bytes are read, and the buffer is shrunk to what Read returned. If
    // the installed release does not parse, m_installedSerial keeps its earlier value.
    std::vector<uint8_t> bytes(std::min<uint32_t>(m_oldPack.Entry(sig)->size, kReleaseMaxSize));
    bytes.resize(m_oldPack.Read(sig, bytes.data(), bytes.size()));
    SReleaseManifest installed;
    if (ReleaseParse(bytes.data(), bytes.size(), &installed)) m_installedSerial = installed.serial;
  }
  std::string why;
  // The key is needed to verify the server's release, so without it no connection is made.
  if (!ReleaseReadPublicKey(Path(kReleasePubFile), m_publicKey, &why)) {
    KV_WARN("ruvane: %s", why.c_str());
    Fail(T::kNoReleaseKey);
    return;
  }
  m_socket = std::make_unique<CMySocket>(m_poller);
  // The callback captures this; the socket is owned by m_socket and closed in the destructor, so
  // it must not outlive the updater.
  m_socket->SetNotify(0, [this](int, int code, int error) { OnNotify(code, error); });
  Post(kPostConnect);
}

// ---- steps --------------------------------------------------------------------------------

void CUpdater::Tick() {
  // Steps can post further steps, and those are drained in the same Tick. A Fail raised inside
  // RunStep therefore reaches kPostFail before Tick returns.
  while (!m_posted.empty()) {
    int step = m_posted.front();
    m_posted.pop_front();
    RunStep(step);
  }
  // The stall check compares step numbers, so it relies on the order of the step constants. It
  // stops once m_netDone is set, and each Send or received chunk resets m_lastData.
  if (Running() && m_step >= kStepLauncherVersion && !m_netDone &&
      Clock::now() - m_lastData > std::chrono::seconds(m_settings.stallSeconds)) {
    KV_WARN("ruvane: no answer for %d s", m_settings.stallSeconds);
    Fail(T::kConnectionLost);
  }
}

void CUpdater::Fail(const std::string& text) {
  // Only the first failure is kept. Queued steps are dropped, and the warning and Close run from
  // the posted kPostFail rather than from inside the caller.
  if (!Running() || m_step == kStepFailed) return;
  KV_WARN("ruvane: update failed: %s", text.c_str());
  m_step = kStepFailed;
  m_posted.clear();
  m_failText = text;
  Post(kPostFail);
}

void CUpdater::Cancel() {
  if (!Running() || m_cancelled) return;
  m_cancelled = true;
  // Setting kStepFailed makes any later Fail return early. Close runs at once here, not through
  // the queue.
  m_step = kStepFailed;
  m_posted.clear();
  m_view.ShowWarning(T::kCancelled);
  Close();
}

void CUpdater::Send(uint32_t code, const char* name) {
  std::vector<uint8_t> req = UpdateEncodeRequest(code, name);
  m_socket->Send(req.data(), int(req.size()));
  // m_requests lets OnNotify tell whether the first request has already gone out.
  ++m_requests;
  m_lastData = Clock::now();
}

void CUpdater::RunStep(int step) {
  if (!Running()) return;
  switch (step) {
    case kPostConnect: {
      m_view.SetStatus(T::kConnecting);
      m_lastData = Clock::now();
      int fd = m_socket->Connect(m_settings.host.c_str(), m_settings.port);
      // A descriptor of 0 is treated as failure as well.
      if (fd <= 0 || !m_socket->IsOpen()) {
        Fail(T::kConnectFailed);
        return;
      }
      // Requests wait for a host name's lookup.
      m_step = kStepWaiting;
      // When a name lookup is still running, kNotifyResolved posts the first request instead.
      if (!m_socket->LookupPending()) Post(kPostLauncherVersion);
      return;
    }
    case kPostLauncherVersion:
      m_view.SetStatus(T::kAskingInfo);
      m_step = kStepLauncherVersion;
      m_answerHave = 0;
      Send(kReqLauncherVersion);
      return;
    case kPostClientVersion:
      m_step = kStepClientVersion;
      m_answerHave = 0;
      Send(kReqClientVersion);
      return;
    case kPostIndexInfo:
      m_step = kStepIndexInfo;
      m_answerHave = 0;
      Send(kReqIndexInfo);
      return;
    case kPostIndex:
      m_step = kStepIndex;
      m_indexRaw.clear();
      m_indexRaw.reserve(m_indexBytes);  // at most 3000 entries, checked at code 5
      Send(kReqIndex);
      // An index of zero bytes gets no data to trigger completion, so it is finished here at once.
      // The same holds for empty program files below.
      if (m_indexBytes == 0) OnIndexComplete();
      return;
    case kPostLauncherFile:
      m_step = kStepLauncherFile;
      // BeginFile calls Fail itself when it cannot create the .part file, so nothing is sent then.
      if (BeginFile("launcher", m_launcherSize, m_manifest.launcher.hash)) {
        Send(kReqLauncherFile);
        if (m_launcherSize == 0) FileComplete();
      }
      return;
    case kPostClientFile:
      m_step = kStepClientFile;
      if (BeginFile("client", m_clientSize, m_manifest.client.hash)) {
        Send(kReqClientFile);
        if (m_clientSize == 0) FileComplete();
      }
      return;
    case kPostNextEntry:
      NextEntry();
      return;
    case kPostFinished:
      m_step = kStepFinished;
      Close();
      return;
    case kPostFail:
      m_view.ShowWarning(m_failText);
      Close();
      return;
  }
}

void CUpdater::OnNotify(int code, int error) {
  if (!Running()) return;
  if (code == CMySocket::kNotifyResolved) {
    // The m_requests test keeps the launcher-version request from being posted twice if a lookup
    // result arrives after the request went out.
    if (m_step == kStepWaiting && m_requests == 0) Post(kPostLauncherVersion);
  } else if (code == CMySocket::kNotifyReceived) {
    OnData();
  } else if (code == CMySocket::kNotifyClosed || code == CMySocket::kNotifyError) {
    // Bytes that arrived before the close are used first, so a server that closes right after the
    // last byte ends cleanly.
    OnData();
    // A close after the last expected byte is how a server ends the talk.
    if (Running() && !m_netDone && !m_cancelled && m_step != kStepFailed && m_step != kStepFinished) {
      KV_WARN("ruvane: connection to %s:%d ended (error %d)", m_settings.host.c_str(), m_settings.port, error);
      Fail(T::kConnectionLost);
    }
  }
}

void CUpdater::OnData() {
  uint8_t buf[kReadBuffer];
  for (;;) {
    int want = int(sizeof buf);
    // Reads until the socket has nothing more. One chunk can hold the end of one piece and be
    // consumed across several passes of the inner loop.
    int got = m_socket->ReadReceived(buf, &want);
    if (got <= 0) return;
    m_lastData = Clock::now();
    const uint8_t* p = buf;
    size_t n = size_t(got);
    while (n > 0 && Running()) {
      switch (m_step) {
        case kStepFinished:
        case kStepFailed:
          return;
        case kStepLauncherVersion:
        case kStepClientVersion:
        case kStepIndexInfo:
          // Answers are fixed size and may be split across reads; TakeAnswer advances p and n as
          // it collects them.
          if (TakeAnswer(p, n)) OnAnswer();
          break;
        case kStepIndex: {
          // Never takes more than the announced index size, so the rest of the chunk falls to the
          // next step's case.
          size_t take = std::min<size_t>(n, m_indexBytes - m_indexRaw.size());
          m_indexRaw.insert(m_indexRaw.end(), p, p + take);
          p += take;
          n -= take;
          if (m_indexRaw.size() == m_indexBytes) OnIndexComplete();
          break;
        }
        case kStepEntry:
          if (m_fetchingRelease) {
            // The release entry's bytes stay in memory rather than a file, capped by the
            // kReleaseMaxSize check in OnIndexComplete.
            size_t want2 = m_server[size_t(m_releasePos)].size;
            size_t take = std::min<size_t>(n, want2 - m_releaseBytes.size());
            m_releaseBytes.insert(m_releaseBytes.end(), p, p + take);
            p += take;
            n -= take;
            if (m_releaseBytes.size() == want2) {
              m_fetchingRelease = false;
              m_step = kStepWaiting;
              if (CheckRelease()) PlanDownloads();
            }
            break;
          }
          [[fallthrough]];
        case kStepLauncherFile:
        case kStepClientFile: {
          size_t take = std::min<size_t>(n, m_download->size - m_download->got);
          // FileBytes has already called Fail when it returns false.
          if (!FileBytes(p, take)) return;
          p += take;
          n -= take;
          if (m_download->got == m_download->size) FileComplete();
          break;
        }
        default:
          // Nothing is expected: bytes beyond an answer's announced size.
          KV_WARN("ruvane: %zu bytes the server should not have sent", n);
          // After all network work is done, extra bytes count as a bad release; before that they
          // count as a lost connection.
          Fail(m_netDone ? T::kBadRelease : T::kConnectionLost);
          return;
      }
    }
  }
}

bool CUpdater::TakeAnswer(const uint8_t*& p, size_t& n) {
  // Copies only what still fits in the fixed-size answer. With 3 bytes held and a 10-byte chunk
  // arriving, take is kUpdateAnswerSize minus 3, and the rest stays in p and n for the caller.
  size_t take = std::min(n, kUpdateAnswerSize - m_answerHave);
  std::memcpy(m_answer + m_answerHave, p, take);
  m_answerHave += take;
  p += take;
  n -= take;
  return m_answerHave == kUpdateAnswerSize;
}

void CUpdater::OnAnswer() {
  // Each answer is two little-endian 32-bit words: a version or count, then a size in bytes.
  uint32_t a = Le32(m_answer), b = Le32(m_answer + 4);
  int step = m_step;
  m_step = kStepWaiting;
  if (step == kStepLauncherVersion) {
    m_serverLauncher = {a, b};
    // For example, installed launcher 7 and server answer {8, 500000} set m_new.launcher to 8,
    // mark the launcher for replacement with m_launcherSize 500000, and require the version file
    // to be rewritten.
    if (a != m_installed.launcher) {
      m_new.launcher = a;
      m_writeVersion = m_replaceLauncher = true;
      m_launcherSize = b;
    }
    Post(kPostClientVersion);
  } else if (step == kStepClientVersion) {
    m_serverClient = {a, b};
    if (a != m_installed.client) {
      m_new.client = a;
      m_writeVersion = m_replaceClient = true;
      m_clientSize = b;
    }
    Post(kPostIndexInfo);
  } else {
    std::string why;
    if (!UpdateCheckIndexInfo(a, b, &why)) {
      KV_WARN("ruvane: %s", why.c_str());
      Fail(T::kIndexInfoError);
      return;
    }
    // The count and byte size are stored only after UpdateCheckIndexInfo accepts them, because
    // m_indexBytes later sizes the reserve and the read.
    m_indexCount = a;
    m_indexBytes = b;
    Post(kPostIndex);
  }
}

void CUpdater::OnIndexComplete() {
  m_step = kStepWaiting;
  std::string why;
  if (!UpdateParseIndex(m_indexRaw.data(), m_indexRaw.size(), &m_server, &why)) {
    KV_WARN("ruvane: bad index from the server: %s", why.c_str());
    Fail(T::kIndexInfoError);
    return;
  }
  m_releasePos = -1;
  for (size_t i = 0; i < m_server.size(); ++i)
    if (PackNameCompare(m_server[i].name, kReleaseEntryName) == 0) m_releasePos = int(i);
  // Too large an entry is refused before any of its bytes are requested.
  if (m_releasePos < 0 || m_server[size_t(m_releasePos)].size > kReleaseMaxSize) {
    KV_WARN("ruvane: the server's index has no usable %s", kReleaseEntryName);
    Fail(T::kBadRelease);
    return;
  }
  // The signed release comes first: everything else is checked against it.
  m_step = kStepEntry;
  m_fetchingRelease = true;
  m_releaseBytes.clear();
  Send(kReqEntry, m_server[size_t(m_releasePos)].name);
  // For an empty release entry no bytes will arrive, so it is checked here at once.
  if (m_server[size_t(m_releasePos)].size == 0) {
    m_fetchingRelease = false;
    m_step = kStepWaiting;
    if (CheckRelease()) PlanDownloads();
  }
}

bool CUpdater::CheckRelease() {
  // The signature is checked before anything else in the manifest is trusted, and a failure stops
  // the update.
  EReleaseCheck check = ReleaseVerify(m_releaseBytes.data(), m_releaseBytes.size(), m_publicKey, &m_manifest);
  if (check != EReleaseCheck::Ok) {
    KV_WARN("ruvane: %s: %s", kReleaseEntryName, ReleaseCheckText(check));
    Fail(T::kBadRelease);
    return false;
  }
  // An equal serial passes; only an older one is refused.
  if (m_manifest.serial < m_installedSerial) {
    KV_WARN("ruvane: release %llu is older than the installed %llu", (unsigned long long)m_manifest.serial,
            (unsigned long long)m_installedSerial);
    Fail(T::kOldRelease);
    return false;
  }
  auto mismatch = [&](const std::string& what) {
    KV_WARN("ruvane: the server's %s does not match the signed release", what.c_str());
    Fail(T::kBadRelease);
    return false;
  };
  if (m_serverLauncher.version != m_manifest.launcherVersion || m_serverLauncher.size != m_manifest.launcher.size)
    return mismatch("launcher version or size");
  if (m_serverClient.version != m_manifest.clientVersion || m_serverClient.size != m_manifest.client.size)
    return mismatch("client version or size");
  // The manifest lists every entry except release.sig itself, hence the one extra entry in the
  // server's index.
  if (m_server.size() != m_manifest.entries.size() + 1) return mismatch("index length");
  for (size_t i = 0; i < m_server.size(); ++i) {
    if (int(i) == m_releasePos) continue;
    const SUpdateEntry& s = m_server[i];
    const SReleaseEntry* e = m_manifest.Find(s.name);
    // Find may match a name loosely, so strcmp requires the exact spelling. Size and both stamp
    // words must also match the signed entry.
    if (!e || std::strcmp(e->name, s.name) != 0 || e->size != s.size || e->stamp[0] != s.stamp[0] ||
        e->stamp[1] != s.stamp[1])
      return mismatch(std::string("index entry ") + s.name);
  }

  // The compare; kept entries must also hold the release's bytes.
  SUpdateCompare cmp = UpdateCompare(m_server, m_oldIndex);
  std::vector<bool> fresh(m_server.size(), false);
  for (int i : cmp.fresh) fresh[size_t(i)] = true;
  std::vector<uint8_t> buf(kReadBuffer);
  size_t k = 0;
  for (size_t i = 0; i < m_server.size(); ++i) {
    if (fresh[i]) continue;
    // kept lists old positions in the server's order of non-fresh entries; k walks it in step with
    // i.
    int old = cmp.kept[k++];
    const PackIndexEntry& oe = m_oldIndex[size_t(old)];
    bool same = false;
    if (int(i) == m_releasePos) {
      // An installed release larger than kReleaseMaxSize gets an empty buffer and so never counts
      // as the same.
      std::vector<uint8_t> bytes(oe.size <= kReleaseMaxSize ? oe.size : 0);
      m_oldPack.Find(oe.name);
      same = bytes.size() == oe.size && m_oldPack.Read(old, bytes.data(), bytes.size()) == bytes.size() &&
             bytes == m_releaseBytes;
    } else {
      const SReleaseEntry* e = m_manifest.Find(oe.name);
      CReleaseHasher h;
      m_oldPack.Find(oe.name);
      uint64_t total = 0;
      for (;;) {
        size_t n = m_oldPack.Read(old, buf.data(), buf.size());
        if (n == 0) break;
        h.Update(buf.data(), n);
        total += n;
      }
      uint8_t hash[kReleaseHashSize];
      h.Final(hash);
      // An old entry is kept only when its manifest entry exists and its length and hash agree
      // with both the manifest and the old index. Otherwise it is downloaded again.
      same = e && total == e->size && total == oe.size && SameHash(hash, e->hash);
    }
    if (same) {
      m_keptList.push_back(old);
      m_spaceNeeded += oe.size;
    } else {
      KV_INFO("ruvane: installed entry %s differs from the release; fetching it", oe.name);
      fresh[i] = true;
    }
  }
  for (size_t i = 0; i < m_server.size(); ++i)
    if (fresh[i]) m_newList.push_back(int(i));
  // A rebuild is needed when any entry must be fetched, when the compare drops installed entries,
  // or when an old entry is not kept.
  m_rebuild = !m_newList.empty() || cmp.dropsInstalled || m_keptList.size() != m_oldIndex.size();
  return true;
}

// m_spaceNeeded covers everything that will be written, cached bytes included, while m_total
// counts only bytes still to be downloaded and drives the progress bar.
bool CUpdater::PlanDownloads() {
  // Bytes already verified in the cache are not fetched again.
  m_total = 0;
  if (m_replaceLauncher) {
    m_spaceNeeded += m_launcherSize;
    if (CachedValid(m_manifest.launcher.hash, m_launcherSize))
      m_launcherCache = CachePath(m_manifest.launcher.hash);
    else
      m_total += m_launcherSize;
  }
  if (m_replaceClient) {
    m_spaceNeeded += m_clientSize;
    if (CachedValid(m_manifest.client.hash, m_clientSize))
      m_clientCache = CachePath(m_manifest.client.hash);
    else
      m_total += m_clientSize;
  }
  for (int i : m_newList) {
    const SUpdateEntry& s = m_server[size_t(i)];
    m_spaceNeeded += s.size;
    // The release entry needs space in the new pack but is never downloaded; its bytes are already
    // in memory.
    if (i == m_releasePos) continue;
    // CheckRelease has made sure that each non-release entry in m_newList is in the manifest, so e
    // is not null here.
    const SReleaseEntry* e = m_manifest.Find(s.name);
    if (!CachedValid(e->hash, s.size)) m_total += s.size;
  }
  if (m_rebuild) m_spaceNeeded += kPackHeaderSize + m_server.size() * kPackEntrySize + 17;

  struct statvfs vfs {};
  // If statvfs fails, the space check is skipped instead of failing.
  if (::statvfs(m_dir.c_str(), &vfs) == 0) {
    uint64_t avail = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
    if (avail < m_spaceNeeded) {
      Fail(std::string(T::kDiskSpace) + "\n" + std::to_string(m_spaceNeeded) + T::kDiskSpaceBytes);
      return false;
    }
  }
  m_received = 0;
  // 0 to 100; with nothing to fetch the bar is full at once.
  m_lastPercent = -1;
  Progress();
  bool launcher = m_replaceLauncher && m_launcherCache.empty();
  bool client = m_replaceClient && m_clientCache.empty();
  if (launcher || client || m_rebuild) m_view.SetStatus(T::kReceiving);
  // The order is launcher, then client, then entries. Programs already valid in the cache are
  // skipped.
  if (launcher)
    Post(kPostLauncherFile);
  else if (client)
    Post(kPostClientFile);
  else if (m_rebuild)
    Post(kPostNextEntry);
  else {
    m_netDone = true;
    Post(kPostFinished);
  }
  return true;
}

// ---- downloads -----------------------------------------------------------------------------

std::string CUpdater::CachePath(const uint8_t* hash) const {
  // Cache files are named by the hex of their expected hash, so a verified file can be reused by a
  // later run.
  return Path(kCacheDir) + "/" + ReleaseHex(hash, kReleaseHashSize);
}

bool CUpdater::CachedValid(const uint8_t* hash, uint32_t size) const {
  struct stat st {};
  std::string path = CachePath(hash);
  // The size is checked with stat first, so a file of the wrong length is rejected without being
  // hashed.
  if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) != size) return false;
  uint32_t got = 0;
  uint8_t h[kReleaseHashSize];
  if (!ReleaseHashFile(path, &got, h) || got != size || !SameHash(h, hash)) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

bool CUpdater::BeginFile(const std::string& label, uint32_t size, const uint8_t* hash) {
  m_download = std::make_unique<SDownload>();
  m_download->final = CachePath(hash);
  // Bytes go to a .part file, so the cache name only ever holds a file that passed the hash check.
  m_download->part = m_download->final + ".part";
  m_download->size = size;
  std::memcpy(m_download->expect, hash, kReleaseHashSize);
  // Written to disk as it arrives: nothing is held at a size the server announces.
  m_download->fd = ::open(m_download->part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (m_download->fd < 0) {
    KV_ERROR("ruvane: cannot create %s for the %s: %s", m_download->part.c_str(), label.c_str(),
             std::strerror(errno));
    Fail(std::string(T::kWriteError) + "\n" + m_download->part);
    return false;
  }
  return true;
}

bool CUpdater::FileBytes(const uint8_t* p, size_t n) {
  SDownload& d = *m_download;
  size_t done = 0;
  while (done < n) {
    // Short writes are continued and an interrupted write is retried. A zero or failed write fails
    // the update.
    ssize_t w = ::write(d.fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      KV_ERROR("ruvane: cannot write %s: %s", d.part.c_str(), std::strerror(errno));
      Fail(std::string(T::kWriteError) + "\n" + d.part);
      return false;
    }
    done += size_t(w);
  }
  // The hash is updated only once all bytes are on disk, so it covers exactly what was written.
  d.hasher.Update(p, n);
  d.got += uint32_t(n);
  m_received += n;
  Progress();
  return true;
}

void CUpdater::Progress() {
  int percent = UpdateProgress(m_received, m_total);
  if (percent != m_lastPercent) {
    m_lastPercent = percent;
    m_view.SetProgress(percent);
  }
}

void CUpdater::FileComplete() {
  SDownload& d = *m_download;
  uint8_t hash[kReleaseHashSize];
  d.hasher.Final(hash);
  // Closing is checked because write errors can surface only at close.
  bool closed = ::close(d.fd) == 0;
  d.fd = -1;
  if (!closed) {
    Fail(std::string(T::kWriteError) + "\n" + d.part);
    return;
  }
  if (!SameHash(hash, d.expect)) {
    KV_WARN("ruvane: a download does not match the signed release");
    ::unlink(d.part.c_str());
    Fail(T::kBadRelease);
    return;
  }
  if (::rename(d.part.c_str(), d.final.c_str()) != 0) {
    Fail(std::string(T::kWriteError) + "\n" + d.final);
    return;
  }
  // d.final is copied first because resetting m_download frees the SDownload that d refers to.
  std::string final = d.final;
  m_download.reset();
  int step = m_step;
  m_step = kStepWaiting;
  if (step == kStepLauncherFile) {
    m_launcherCache = final;
    if (m_replaceClient && m_clientCache.empty())
      Post(kPostClientFile);
    else if (m_rebuild)
      Post(kPostNextEntry);
    else {
      m_netDone = true;
      Post(kPostFinished);
    }
  } else if (step == kStepClientFile) {
    m_clientCache = final;
    if (m_rebuild)
      Post(kPostNextEntry);
    else {
      m_netDone = true;
      Post(kPostFinished);
    }
  } else {
    // An entry download moves to the next item of m_newList. Launcher and client steps instead
    // choose the next stage themselves.
    ++m_nextNew;
    Post(kPostNextEntry);
  }
}

void CUpdater::NextEntry() {
  while (m_nextNew < m_newList.size()) {
    int i = m_newList[m_nextNew];
    const SUpdateEntry& s = m_server[size_t(i)];
    // The release entry's bytes are already in memory and are written by Rebuild.
    if (i == m_releasePos) {
      ++m_nextNew;
      continue;
    }
    const SReleaseEntry* e = m_manifest.Find(s.name);
    // ++m_fromCache counts entries that a verified cache file saves from downloading.
    if (CachedValid(e->hash, s.size)) {
      ++m_fromCache;
      ++m_nextNew;
      continue;
    }
    m_step = kStepEntry;
    if (!BeginFile(s.name, s.size, e->hash)) return;
    Send(kReqEntry, s.name);
    // An empty entry gets no bytes, so it completes at once.
    if (s.size == 0) FileComplete();
    return;
  }
  m_netDone = true;
  m_step = kStepWaiting;
  Rebuild();
}

void CUpdater::Rebuild() {
  m_view.SetStatus(T::kRebuilding);
  m_writer = std::make_unique<CResFileWriter>();
  // The new pack goes to a temporary name; Replace installs it only after VerifyBeforeReplace.
  if (!m_writer->Create(Path(UpdateTempName(kPackName)).c_str())) {
    Fail(std::string(T::kWriteError) + "\n" + Path(UpdateTempName(kPackName)));
    return;
  }
  std::vector<uint8_t> data;
  // Downloaded entries first, in the server's order; release.sig at its own place.
  for (int i : m_newList) {
    const SUpdateEntry& s = m_server[size_t(i)];
    const std::vector<uint8_t>* bytes = &m_releaseBytes;
    if (i != m_releasePos) {
      // ReadFileBytes requires the cache file to be exactly s.size bytes.
      if (!ReadFileBytes(CachePath(m_manifest.Find(s.name)->hash), s.size, &data)) {
        Fail(std::string(T::kWriteError) + "\n" + s.name);
        return;
      }
      bytes = &data;
    }
    if (!m_writer->Append(s.name, bytes->data(), s.size, s.stamp)) {
      Fail(T::kAppendError);
      return;
    }
  }
  // Then the kept entries with their old names and stamps.
  for (int old : m_keptList) {
    const PackIndexEntry& oe = m_oldIndex[size_t(old)];
    // One buffer is reused for each entry and resized to the old entry's size.
    data.resize(oe.size);
    m_oldPack.Find(oe.name);
    if (m_oldPack.Read(old, data.data(), data.size()) != oe.size ||
        !m_writer->Append(oe.name, data.data(), oe.size, oe.stamp)) {
      Fail(T::kAppendError);
      return;
    }
  }
  if (!m_writer->Finish()) {
    Fail(T::kAppendError);
    return;
  }
  m_writer.reset();
  Post(kPostFinished);
}

// ---- closing -------------------------------------------------------------------------------

void CUpdater::RemoveTemporaries() {
  // These are the temporary names of the three files that Replace can install.
  for (const char* name : {kLauncherName, kClientName, kPackName}) ::unlink(Path(UpdateTempName(name)).c_str());
}

// Re-hashes the cached programs and the whole rebuilt pack right before replacing. Files on disk
// could have changed since they were downloaded.
bool CUpdater::VerifyBeforeReplace(std::string* why) {
  uint32_t size = 0;
  uint8_t hash[kReleaseHashSize];
  if (m_replaceLauncher && (!ReleaseHashFile(m_launcherCache, &size, hash) || size != m_manifest.launcher.size ||
                            !SameHash(hash, m_manifest.launcher.hash))) {
    *why = "the launcher";
    return false;
  }
  if (m_replaceClient && (!ReleaseHashFile(m_clientCache, &size, hash) || size != m_manifest.client.size ||
                          !SameHash(hash, m_manifest.client.hash))) {
    *why = "the client";
    return false;
  }
  if (!m_rebuild) return true;
  std::string pack = Path(UpdateTempName(kPackName));
  std::vector<std::string> faults = PackCheck(pack.c_str());
  if (!faults.empty()) {
    *why = "the new pack: " + faults.front();
    return false;
  }
  CResFileReader r;
  // The rebuilt pack must hold exactly as many entries as the server's index, release.sig
  // included.
  if (!r.Open(pack.c_str()) || size_t(r.Count()) != m_server.size()) {
    *why = "the new pack's entries";
    return false;
  }
  std::vector<uint8_t> buf(kReadBuffer);
  for (int i = 0; i < r.Count(); ++i) {
    const PackIndexEntry e = *r.Entry(i);
    CReleaseHasher h;
    std::vector<uint8_t> whole;
    bool isRelease = PackNameCompare(e.name, kReleaseEntryName) == 0;
    for (;;) {
      size_t n = r.Read(i, buf.data(), buf.size());
      if (n == 0) break;
      h.Update(buf.data(), n);
      // Only the release entry is kept whole, so it can be compared byte for byte with the signed
      // bytes held in memory.
      if (isRelease) whole.insert(whole.end(), buf.begin(), buf.begin() + long(n));
    }
    h.Final(hash);
    const SReleaseEntry* m = m_manifest.Find(e.name);
    bool ok = isRelease ? whole == m_releaseBytes
                        : m && m->size == e.size && SameHash(hash, m->hash) && m->stamp[0] == e.stamp[0] &&
                              m->stamp[1] == e.stamp[1];
    if (!ok) {
      *why = std::string("the new pack's entry ") + e.name;
      return false;
    }
  }
  return true;
}

// Gets every new file ready under a temporary name, synced to disk. It records them in a journal,
// writes the journal and applies it; if applying fails, the journal is undone.
bool CUpdater::Replace(std::string* error) {
  SUpdateJournal journal;
  if (m_rebuild) {
    std::string tmp = Path(UpdateTempName(kPackName));
    struct stat st {};
    if (!SyncFile(tmp) || ::stat(tmp.c_str(), &st) != 0) {
      *error = "cannot sync " + tmp;
      return false;
    }
    // The pack's size is taken from the file itself after it is synced.
    journal.files.push_back({kPackName, (unsigned long long)st.st_size});
  }
  struct SProgram {
    bool replace;
    const std::string& cache;
    const char* name;
    uint32_t size;
  } programs[] = {{m_replaceClient, m_clientCache, kClientName, m_clientSize},
                  {m_replaceLauncher, m_launcherCache, kLauncherName, m_launcherSize}};
  for (const SProgram& p : programs) {
    if (!p.replace) continue;
    std::string tmp = Path(UpdateTempName(p.name));
    ::unlink(tmp.c_str());
    // The cache holds the verified bytes; the temporary shares them when it can.
    if (::link(p.cache.c_str(), tmp.c_str()) != 0 && !CopyFile(p.cache, tmp)) {
      *error = "cannot make " + tmp;
      return false;
    }
    if (::chmod(tmp.c_str(), 0755) != 0 || !SyncFile(tmp)) {
      *error = "cannot make " + tmp + " executable";
      return false;
    }
    journal.files.push_back({p.name, p.size});
  }
  if (m_writeVersion) {
    journal.writeVersion = true;
    journal.versionText = FormatVersionText(m_new);
  }
  // With no file to replace and no version change, no journal is written.
  if (journal.files.empty() && !journal.writeVersion) return true;
  if (!WriteUpdateJournal(m_dir, journal, error, m_stopHook)) return false;
  if (ApplyUpdateJournal(m_dir, journal, error, m_stopHook)) return true;
  std::string undoError;
  // A failed undo is only logged; the replace still reports failure.
  if (!UndoUpdateJournal(m_dir, journal, &undoError)) KV_ERROR("ruvane: cannot undo: %s", undoError.c_str());
  return false;
}

void CUpdater::Close() {
  if (!Running()) return;
  if (m_socket) m_socket->Close();
  m_download.reset();
  m_writer.reset();
  m_oldPack.Close();
  EUpdateResult result = m_cancelled ? EUpdateResult::Cancelled : EUpdateResult::Failed;
  // Verification and replacing run only on a finished, uncancelled update; every other path ends
  // as Failed or Cancelled.
  if (!m_cancelled && m_step == kStepFinished) {
    std::string why;
    if (!VerifyBeforeReplace(&why)) {
      KV_ERROR("ruvane: %s does not match the signed release; nothing replaced", why.c_str());
      m_view.ShowWarning(T::kBadRelease);
    } else if (!Replace(&why)) {
      KV_ERROR("ruvane: replacing failed: %s", why.c_str());
      m_view.ShowWarning(T::kReplaceFailed);
    } else {
      result = EUpdateResult::Success;
    }
  }
  // Temporaries are removed whatever the outcome.
  RemoveTemporaries();
  if (result == EUpdateResult::Success) {
    // The cache has served its purpose.
    if (DIR* d = ::opendir(Path(kCacheDir).c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ::unlink((Path(kCacheDir) + "/" + e->d_name).c_str());
      ::closedir(d);
    }
  } else {
    m_step = kStepFailed;
  }
  m_result = result;
  // The lock is released before the launcher may be started.
  if (m_lockFd >= 0) {
    ::close(m_lockFd);
    m_lockFd = -1;
  }
  if (result == EUpdateResult::Success && m_view.AskYesNo(T::kDoneAsk)) {
    std::string error;
    // The launcher starts only after a successful update and a yes from the user.
    m_launcherPid = SpawnProgram(m_dir, kLauncherName, {}, {}, &error);
    if (m_launcherPid < 0) m_view.ShowWarning(std::string(T::kLauncherStartFailed) + "\n" + error);
  }
  m_view.Finished(result);
}

}  // namespace kv
