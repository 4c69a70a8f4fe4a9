/*
 * Runs the updater without a window: "update" drives a CUpdater from a polling loop with console
 * output, while "rollback" and "verify" work on the installation directly. ParseUpdaterCommandLine
 * loads both settings files first, so the options it reads afterwards override them, and
 * RunUpdaterCli dispatches on the command word. SIGINT and SIGTERM only set g_cancel; the update
 * loop and the window's timer read it and call Cancel from ordinary code. Rollback takes the lock
 * file that CUpdater names and gives up if another process holds it.
 */
#include "updater/app/Cli.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/EventLoop.h"
#include "common/PackWriter.h"
#include "common/PendingUpdate.h"
#include "common/Release.h"
#include "common/Settings.h"
#include "common/UpdateProtocol.h"
#include "updater/Updater.h"

namespace kv {

namespace {

// Written only by the signal handler and read by polling, which is why it is a volatile
// sig_atomic_t.
volatile std::sig_atomic_t g_cancel = 0;

void OnCancelSignal(int) {
  g_cancel = 1;
}

// strtol leaves end at the terminator for "", so emptiness needs its own test; "8080x" fails on
// *end, "0" and "70000" fail the range, and *port is written only on success.
bool ParsePort(const std::string& text, int* port) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v <= 0 || v > 65535) return false;
  *port = int(v);
  return true;
}

// Status lines go to stdout; the percent goes to stderr, and only on a terminal, so piped output
// stays line-based.
class CConsoleView : public IUpdaterView {
 public:
  explicit CConsoleView(int answer) : m_answer(answer), m_tty(::isatty(STDERR_FILENO)) {}
  void SetStatus(const std::string& text) override {
    EndProgressLine();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  void SetProgress(int percent) override {
    if (!m_tty) return;
    // "\r" redraws the same line, for example " 42%" overwritten by " 43%".
    std::fprintf(stderr, "\r%3d%%", percent);
    m_progressShown = true;
  }
  void ShowWarning(const std::string& text) override {
    EndProgressLine();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  bool AskYesNo(const std::string& question) override {
    EndProgressLine();
    std::printf("%s\n", question.c_str());
    std::fflush(stdout);
    // --yes or --no answers without reading stdin; with neither, a non-terminal, an end of input
    // or any line not starting with y/Y counts as No.
    if (m_answer >= 0) return m_answer == 1;
    if (!::isatty(STDIN_FILENO)) return false;
    std::fprintf(stderr, "[y/N] ");
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
  }

 private:
  // Ends the open percent line before other text is printed, so the next message does not start
  // after "42%".
  void EndProgressLine() {
    if (m_progressShown) std::fputc('\n', stderr);
    m_progressShown = false;
  }
  int m_answer;
  bool m_tty;
  bool m_progressShown = false;
};

std::string InstallDir(const SUpdaterSettings& s) {
  return s.dir.empty() ? ProgramFolder() : s.dir;
}

// Cancel is checked before each Tick, and the loop breaks right after Tick once the result is
// known, so a finished update never waits another 50 ms poll.
int Update(const SUpdaterCommandLine& cmd) {
  CConsoleView view(cmd.answer);
  CUpdater updater(cmd.settings, view);
  ApplyTestStopHook(updater);
  updater.Start();
  while (updater.Running()) {
    if (g_cancel) updater.Cancel();
    updater.Tick();
    if (!updater.Running()) break;
    CPoller::Main().Poll(50);
  }
  // Running cannot reach here, so every result other than Success and Cancelled gives the failure
  // status.
  switch (updater.Result()) {
    case EUpdateResult::Success: return kExitSuccess;
    case EUpdateResult::Cancelled: return kExitCancelled;
    default: return kExitFailure;
  }
}

// Holds the updater's lock for a command that changes the installation.
int Lock(const std::string& dir) {
  // Creates .ruvane first so the lock file can be opened in a fresh installation.
  MakeDirs(dir + "/.ruvane", 0700);
  int fd = ::open((dir + "/" + CUpdater::kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_NB makes a held lock fail at once rather than wait; the result is -1 both for that and
  // for a failed open. The lock lasts until the descriptor is closed, and O_CLOEXEC keeps child
  // processes from inheriting it.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Rollback(const SUpdaterCommandLine& cmd) {
  std::string dir = InstallDir(cmd.settings);
  int lock = Lock(dir);
  if (lock < 0) {
    std::fprintf(stderr, "ruvane: another update is running in %s\n", dir.c_str());
    return kExitFailure;
  }
  // Runs under the lock, before the rollback itself; the lock is closed before the result is
  // printed.
  FinishPendingUpdate(dir);
  std::vector<std::string> restored;
  std::string error;
  bool ok = RollbackInstallation(dir, &restored, &error);
  ::close(lock);
  if (!ok) {
    std::fprintf(stderr, "ruvane: rollback: %s\n", error.c_str());
    return kExitFailure;
  }
  for (const auto& name : restored) std::printf("restored %s\n", name.c_str());
  return kExitSuccess;
}

// Checks the installation against its pinned key and the release it holds.
int Verify(const SUpdaterCommandLine& cmd) {
  std::string dir = InstallDir(cmd.settings);
  int faults = 0;
  auto fault = [&](const std::string& what) {
    std::printf("fault: %s\n", what.c_str());
    ++faults;
  };
  // PackCheck's findings are printed but do not stop the checks that follow.
  std::string pack = dir + "/Resource.dat";
  for (const auto& f : PackCheck(pack.c_str())) fault("Resource.dat: " + f);
  SVersions versions;
  if (!ReadVersionFile(dir + "/version", &versions)) fault("no version file");
  uint8_t key[kReleasePublicKeySize];
  std::string error;
  // Without the key nothing further can be checked, so this and the next two failures return at
  // once.
  if (!ReleaseReadPublicKey(dir + "/" + kReleasePubFile, key, &error)) {
    fault(error);
    return kExitFailure;
  }
  CResFileReader r;
  if (!r.Open(pack.c_str())) return kExitFailure;
  int sig = r.Find(kReleaseEntryName);
  if (sig < 0) {
    fault("the pack holds no release.sig (never updated from a signed release)");
    return kExitFailure;
  }
  std::vector<uint8_t> bytes(r.Entry(sig)->size);
  // Shrinks the buffer to what Read actually returned before verifying the signature.
  bytes.resize(r.Read(sig, bytes.data(), bytes.size()));
  SReleaseManifest m;
  EReleaseCheck check = ReleaseVerify(bytes.data(), bytes.size(), key, &m);
  if (check != EReleaseCheck::Ok) {
    fault(std::string("release.sig: ") + ReleaseCheckText(check));
    return kExitFailure;
  }
  std::printf("release %llu\n", (unsigned long long)m.serial);
  // The version file must match both versions recorded in the verified manifest.
  if (versions.launcher != m.launcherVersion || versions.client != m.clientVersion)
    fault("the version file does not match the release");
  // size and hash are reused for korvan and then for tessarine; each comparison reads them right
  // after its own ReleaseHashFile call.
  uint32_t size = 0;
  uint8_t hash[kReleaseHashSize];
  if (!ReleaseHashFile(dir + "/korvan", &size, hash) || size != m.launcher.size ||
      std::memcmp(hash, m.launcher.hash, sizeof hash) != 0)
    fault("korvan differs from the release");
  if (!ReleaseHashFile(dir + "/tessarine", &size, hash) || size != m.client.size ||
      std::memcmp(hash, m.client.hash, sizeof hash) != 0)
    fault("tessarine differs from the release");
  // release.sig is in the pack but not listed in the manifest, hence the +1; for example, 40
  // manifest entries need 41 pack entries.
  if (size_t(r.Count()) != m.entries.size() + 1) fault("the pack's entries differ from the release");
  std::vector<uint8_t> buf(1 << 16);
  for (int i = 0; i < r.Count(); ++i) {
    const PackIndexEntry e = *r.Entry(i);
    if (i == sig) continue;
    const SReleaseEntry* me = m.Find(e.name);
    CReleaseHasher h;
    r.Find(e.name);
    // Reads entry i in 64 KiB blocks until Read returns 0, hashing as it goes.
    for (size_t n; (n = r.Read(i, buf.data(), buf.size())) > 0;) h.Update(buf.data(), n);
    h.Final(hash);
    // An entry the manifest lacks counts as a fault, just like a wrong size or hash.
    if (!me || me->size != e.size || std::memcmp(hash, me->hash, sizeof hash) != 0)
      fault(std::string("entry ") + e.name + " differs from the release");
  }
  if (faults == 0) std::printf("the installation matches its release\n");
  return faults ? kExitFailure : kExitSuccess;
}

}  // namespace

// Without SA_RESTART or other flags, the handler just records the request; a second signal only
// sets the same flag again.
void InstallCancelSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnCancelSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool CancelRequested() {
  return g_cancel != 0;
}

void ApplyTestStopHook(CUpdater& updater) {
  // An unset or empty variable installs no hook at all.
  const char* at = std::getenv("RUVANE_TEST_STOP_AT");
  if (!at || !*at) return;
  std::string stopAt = at;
  // The lambda keeps its own copy of the step name, and the process stops itself with SIGSTOP only
  // when CUpdater reports that exact step.
  updater.SetStopHook([stopAt](const char* step) {
    if (stopAt == step) ::raise(SIGSTOP);
  });
}

SUpdaterCommandLine ParseUpdaterCommandLine(int argc, char** argv) {
  SUpdaterCommandLine cmd;
  CSettings mine(CSettings::PathFor("ruvane")), launcher(CSettings::PathFor("korvan"));
  mine.Load();
  launcher.Load();
  cmd.settings.Load(mine, launcher);
  std::vector<std::string> a(argv + 1, argv + argc);
  // Parsing stops at the first error; the value lambda advances i past the option's argument, so
  // "--dir D" consumes two words.
  for (size_t i = 0; i < a.size() && cmd.error.empty(); ++i) {
    auto value = [&](std::string* out) {
      if (i + 1 >= a.size()) {
        cmd.error = a[i] + " needs a value";
        return false;
      }
      *out = a[++i];
      return true;
    };
    std::string v;
    if (a[i] == "--help" || a[i] == "-h") {
      cmd.help = true;
    } else if (a[i] == "--server") {
      if (value(&v)) cmd.settings.host = v;
    } else if (a[i] == "--port") {
      // A bad port sets the error and leaves the port from the settings untouched, because
      // ParsePort writes only on success.
      if (value(&v) && !ParsePort(v, &cmd.settings.port)) cmd.error = "bad --port " + v;
    } else if (a[i] == "--dir") {
      if (value(&v)) cmd.settings.dir = v;
    } else if (a[i] == "--yes") {
      cmd.answer = 1;
    } else if (a[i] == "--no") {
      cmd.answer = 0;
    } else if (cmd.command.empty() && (a[i] == "update" || a[i] == "rollback" || a[i] == "verify")) {
      cmd.command = a[i];
    } else {
      cmd.error = "unknown argument " + a[i];
    }
  }
  // Checked after every option, so "--server ''" and an empty UpdateServer setting are caught
  // alike; this assignment replaces any earlier error text.
  if (cmd.settings.host.empty()) cmd.error = "the update server address is empty";
  return cmd;
}

void PrintUpdaterUsage(FILE* out) {
  std::fputs(
      "usage: ruvane [OPTIONS]                 the updater window\n"
      "       ruvane update [--server H] [--port P] [--dir D] [--yes|--no]\n"
      "       ruvane rollback [--dir D]        put back the files the last update replaced\n"
      "       ruvane verify [--dir D]          check the installation against its signed release\n"
      "options (override the settings file):\n"
      "  --server HOST   update server (setting UpdateServer; default the launcher's LoginServer)\n"
      "  --port N        update port (setting UpdatePort, 9020)\n"
      "  --dir D         the installation (default the updater's own folder)\n"
      "  --yes, --no     the answer to \"start Korvan now?\" at the end (default: ask on a terminal,\n"
      "                  else no)\n"
      "Exit status: 0 success, 1 failure, 2 wrong command line, 3 cancelled (SIGINT, SIGTERM).\n"
      "Settings file: $XDG_CONFIG_HOME/ruvane/settings.ini (name=value lines): UpdateServer,\n"
      "UpdatePort, StallSeconds (seconds without an answer before the connection counts as lost).\n",
      out);
}

int RunUpdaterCli(const SUpdaterCommandLine& cmd) {
  if (cmd.command == "update") return Update(cmd);
  if (cmd.command == "rollback") return Rollback(cmd);
  if (cmd.command == "verify") return Verify(cmd);
  // An empty or missing command gets the usage text and kExitUsage.
  PrintUpdaterUsage(stderr);
  return kExitUsage;
}

}  // namespace kv
