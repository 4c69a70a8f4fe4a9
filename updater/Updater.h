// The updater's work behind either front end: the start checks, the steps of the
// update protocol on one connection, the downloads (kept in a cache until the update
// succeeds, so a later run resumes), the rebuild of the pack, the checks against the
// signed release, and the journaled replacement of the installed files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/PackWriter.h"
#include "common/PendingUpdate.h"
#include "common/Release.h"
#include "common/UpdateProtocol.h"
#include "updater/UpdaterSettings.h"

namespace kv {

class CMySocket;
class CPoller;

enum class EUpdateResult { Running, Success, Failed, Cancelled };

class IUpdaterView {
 public:
  virtual ~IUpdaterView() = default;
  virtual void SetStatus(const std::string& text) {}
  virtual void SetProgress(int percent) {}
  // A failure or the cancel, shown with a warning icon; returns when closed.
  virtual void ShowWarning(const std::string& text) = 0;
  // The question at the end; true for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
  virtual void Finished(EUpdateResult result) {}
};

class CUpdater {
 public:
  // The current step.
  enum EStep {
    kStepWaiting = 0,
    kStepFinished = 1,
    kStepFailed = 2,
    kStepLauncherVersion = 3,
    kStepLauncherFile = 4,
    kStepClientVersion = 5,
    kStepClientFile = 6,
    kStepIndexInfo = 7,
    kStepIndex = 8,
    kStepEntry = 9,
  };
  // The posted steps (the dialog's own messages).
  enum EPost {
    kPostConnect = 213,
    kPostFinished = 214,
    kPostLauncherVersion = 215,
    kPostLauncherFile = 216,
    kPostClientVersion = 217,
    kPostClientFile = 218,
    kPostIndexInfo = 219,
    kPostIndex = 220,
    kPostNextEntry = 221,
    kPostFail = 223,
  };

  CUpdater(SUpdaterSettings settings, IUpdaterView& view, CPoller* poller = nullptr);
  ~CUpdater();
  CUpdater(const CUpdater&) = delete;
  CUpdater& operator=(const CUpdater&) = delete;

  // The start checks, then the connect step is posted. A failed check fails at once.
  void Start();
  // Runs the posted steps and gives up a reply that stalled. The front ends call this
  // from their loops, outside socket callbacks.
  void Tick();
  // The "취소" button and SIGINT / SIGTERM.
  void Cancel();

  bool Running() const { return m_result == EUpdateResult::Running; }
  EUpdateResult Result() const { return m_result; }
  int Step() const { return m_step; }
  const std::string& Dir() const { return m_dir; }
  uint64_t BytesToDownload() const { return m_total; }
  uint64_t BytesReceived() const { return m_received; }
  // Requests sent on the connection, and entries whose download was skipped because
  // the cache held them.
  int RequestsSent() const { return m_requests; }
  int EntriesFromCache() const { return m_fromCache; }
  pid_t LauncherPid() const { return m_launcherPid; }
  // Called before each journal write and rename (tests stop the process there).
  void SetStopHook(UpdateStopHook hook) { m_stopHook = std::move(hook); }

  static constexpr char kCacheDir[] = ".ruvane/cache";
  static constexpr char kLockFile[] = ".ruvane/lock";

 private:
  struct SDownload;
  using Clock = std::chrono::steady_clock;

  void Post(int step) { m_posted.push_back(step); }
  void RunStep(int step);
  void Fail(const std::string& text);
  void Send(uint32_t code, const char* name = nullptr);
  void OnNotify(int code, int error);
  void OnData();
  bool TakeAnswer(const uint8_t*& p, size_t& n);
  void OnAnswer();
  void OnIndexComplete();
  bool BeginFile(const std::string& label, uint32_t size, const uint8_t* hash);
  bool FileBytes(const uint8_t* p, size_t n);
  void FileComplete();
  void NextEntry();
  bool CheckRelease();
  bool PlanDownloads();
  void Rebuild();
  void Close();
  bool Replace(std::string* error);
  bool VerifyBeforeReplace(std::string* why);
  void RemoveTemporaries();
  void Progress();
  std::string CachePath(const uint8_t* hash) const;
  bool CachedValid(const uint8_t* hash, uint32_t size) const;
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  SUpdaterSettings m_settings;
  IUpdaterView& m_view;
  CPoller* m_poller;
  std::string m_dir;
  std::unique_ptr<CMySocket> m_socket;
  std::deque<int> m_posted;
  int m_step = kStepWaiting;
  EUpdateResult m_result = EUpdateResult::Running;
  bool m_cancelled = false;
  bool m_netDone = false;  // every expected byte has arrived
  int m_lockFd = -1;
  Clock::time_point m_lastData;

  // Versions and flags.
  SVersions m_installed;
  SVersions m_new;
  uint32_t m_launcherSize = 0, m_clientSize = 0;
  struct SAnswer {
    uint32_t version = 0, size = 0;
  } m_serverLauncher, m_serverClient;
  std::string m_failText;
  bool m_writeVersion = false, m_replaceLauncher = false, m_replaceClient = false, m_rebuild = false;

  // Totals (64-bit throughout).
  uint64_t m_total = 0, m_received = 0, m_spaceNeeded = 0;
  int m_lastPercent = -1;

  // The answer being collected.
  uint8_t m_answer[kUpdateAnswerSize] = {};
  size_t m_answerHave = 0;
  uint32_t m_indexCount = 0, m_indexBytes = 0;
  std::vector<uint8_t> m_indexRaw;

  // Indexes and lists.
  CResFileReader m_oldPack;
  std::vector<PackIndexEntry> m_oldIndex;
  std::vector<SUpdateEntry> m_server;
  std::vector<int> m_keptList;  // installed index numbers
  std::vector<int> m_newList;   // server positions
  size_t m_nextNew = 0;

  // The signed release.
  uint8_t m_publicKey[kReleasePublicKeySize] = {};
  uint64_t m_installedSerial = 0;
  SReleaseManifest m_manifest;
  std::vector<uint8_t> m_releaseBytes;
  int m_releasePos = -1;  // position of release.sig in the server's index
  bool m_fetchingRelease = false;

  // The download in progress.
  std::unique_ptr<SDownload> m_download;
  std::string m_launcherCache, m_clientCache;

  std::unique_ptr<CResFileWriter> m_writer;
  UpdateStopHook m_stopHook;
  int m_requests = 0;
  int m_fromCache = 0;
  pid_t m_launcherPid = -1;
};

}  // namespace kv
