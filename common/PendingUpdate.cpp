/*
 * Replaces installation files so that an interrupted update can be finished or undone. The updater
 * writes each new file under a temporary name and publishes a journal naming them with
 * WriteUpdateJournal. ApplyUpdateJournal then keeps each current file as NAME.old through a hard
 * link, renames the temporary file over it, syncs the directory and removes the journal. At
 * start-up FinishPendingUpdate replays a leftover journal or, failing that, undoes it with
 * UndoUpdateJournal, which renames the .old files back. The journal's presence on disk separates
 * an update that must be completed from one that never started.
 */
#include "common/PendingUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "common/Log.h"

namespace kv {

namespace {

// Every journal starts with this line, and Decode rejects any other first line.
constexpr char kJournalHead[] = "ruvane-journal 1";

// lstat, so a dangling symlink still counts as existing.
bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

long long SizeOf(const std::string& p) {
  struct stat st {};
  // Returns -1 when the file is missing, which never equals a size in a journal.
  return ::stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool Fail(std::string* error, const std::string& what) {
  // errno is read here, so this must follow the failing call directly; callers that fail on their
  // own checks set errno first.
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

// A journal entry can only name one of InstallationFiles, never an arbitrary path.
bool KnownFile(const std::string& name) {
  for (const auto& f : InstallationFiles())
    if (f == name) return true;
  return false;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // fsync before close makes the content durable before the rename that publishes it; a short
  // write is not retried and counts as failure.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool ReadWhole(const std::string& path, std::string* out, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file returns true; a read error, or content over LIMIT (for example 5000 bytes with
    // limit 4096), returns false.
    if (n <= 0 || out->size() + size_t(n) > limit) {
      ::close(fd);
      return n == 0;
    }
    out->append(buf, size_t(n));
  }
}

void Stop(const UpdateStopHook& stop, const std::string& step) {
  // Called with a step name before each step that changes the directory, so a caller can stop the
  // process at that point.
  if (stop) stop(step.c_str());
}

}  // namespace

const std::vector<std::string>& InstallationFiles() {
  static const std::vector<std::string> files = {"Resource.dat", "tessarine", "korvan"};
  return files;
}

std::string UpdateTempName(const std::string& name) {
  size_t dot = name.rfind('.');
  // Only the last dot is replaced, so "Resource.dat" becomes "Resource.tmp"; a name without a dot
  // just gets ".tmp" appended.
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".tmp";
}

bool SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string SUpdateJournal::Encode() const {
  std::ostringstream s;
  s << kJournalHead << "\n";
  // One "file NAME SIZE" line per file, an optional version line, then "end".
  for (const auto& f : files) s << "file " << f.name << " " << f.size << "\n";
  if (writeVersion) {
    std::string v = versionText;
    for (auto& c : v)
      if (c == '\n') c = '|';
    s << "version " << v << "\n";
  }
  s << "end\n";
  return s.str();
}

bool SUpdateJournal::Decode(const std::string& text, SUpdateJournal* out) {
  std::istringstream in(text);
  std::string line;
  // Decode is strict: an unknown or repeated file, a second version line, an unknown line or
  // anything after "end" rejects the text, and out is left untouched.
  if (!std::getline(in, line) || line != kJournalHead) return false;
  SUpdateJournal j;
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) return false;
    if (line == "end") {
      ended = true;
    } else if (line.rfind("file ", 0) == 0) {
      std::istringstream f(line.substr(5));
      SFile file;
      if (!(f >> file.name >> file.size) || !KnownFile(file.name)) return false;
      for (const auto& other : j.files)
        if (other.name == file.name) return false;
      j.files.push_back(file);
    } else if (line.rfind("version ", 0) == 0 && !j.writeVersion) {
      j.writeVersion = true;
      j.versionText = line.substr(8);
      for (auto& c : j.versionText)
        if (c == '|') c = '\n';
    } else {
      return false;
    }
  }
  if (!ended) return false;
  *out = std::move(j);
  return true;
}

bool WriteUpdateJournal(const std::string& dir, const SUpdateJournal& journal, std::string* error,
                        const UpdateStopHook& stop) {
  // A NAME.old that exists during the journal's life is always this update's own.
  for (const auto& f : journal.files) ::unlink((dir + "/" + f.name + ".old").c_str());
  ::unlink((dir + "/" + kVersionFile + ".old").c_str());
  std::string tmp = dir + "/" + kJournalFile + ".tmp";
  Stop(stop, "journal");
  // Written under a temporary name and then renamed, so a crash never leaves a half-written
  // journal; FinishPendingUpdate deletes a leftover temporary.
  if (!WriteWhole(tmp, journal.Encode())) return Fail(error, tmp);
  Stop(stop, "journal-rename");
  if (::rename(tmp.c_str(), (dir + "/" + kJournalFile).c_str()) != 0) return Fail(error, "rename " + tmp);
  // Syncing the directory makes the rename durable before the caller starts replacing files.
  if (!SyncDir(dir)) return Fail(error, "fsync " + dir);
  return true;
}

bool ApplyUpdateJournal(const std::string& dir, const SUpdateJournal& journal, std::string* error,
                        const UpdateStopHook& stop) {
  for (const auto& f : journal.files) {
    std::string path = dir + "/" + f.name, tmp = dir + "/" + UpdateTempName(f.name), old = path + ".old";
    // Makes a rerun after a crash skip files that were already renamed, recognised by a missing
    // temporary file and a file of the journal's size.
    if (!Exists(tmp)) {
      // Renamed by an earlier run; the new file must be in place.
      if (SizeOf(path) != static_cast<long long>(f.size)) {
        errno = ENOENT;
        return Fail(error, "neither " + tmp + " nor the new " + path);
      }
      continue;
    }
    if (SizeOf(tmp) != static_cast<long long>(f.size)) {
      errno = EINVAL;
      return Fail(error, tmp + " is not the size the journal names");
    }
    // Links only when no .old exists yet: on a rerun the .old already holds the original and must
    // not be overwritten. The link keeps the original under its path until the rename replaces it
    // atomically.
    if (Exists(path) && !Exists(old)) {
      Stop(stop, "link:" + f.name);
      if (::link(path.c_str(), old.c_str()) != 0) return Fail(error, "link " + old);
    }
    Stop(stop, "rename:" + f.name);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(error, "rename " + tmp);
  }
  if (journal.writeVersion) {
    std::string path = dir + "/" + kVersionFile, tmp = dir + "/" + kVersionFile + ".tmp", old = path + ".old";
    std::string now;
    // The version is rewritten only when it differs, and a failed read counts as differing.
    if (!ReadWhole(path, &now, 4096) || now != journal.versionText) {
      if (Exists(path) && !Exists(old)) {
        Stop(stop, "link:version");
        if (::link(path.c_str(), old.c_str()) != 0) return Fail(error, "link " + old);
      }
      Stop(stop, "version");
      if (!WriteWhole(tmp, journal.versionText)) return Fail(error, tmp);
      Stop(stop, "rename:version");
      if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(error, "rename " + tmp);
    }
  }
  // The renames must be durable before the journal's removal, or a crash could leave replaced
  // files with no journal to undo them.
  if (!SyncDir(dir)) return Fail(error, "fsync " + dir);
  Stop(stop, "journal-remove");
  // ENOENT is accepted so that a rerun which already removed the journal still succeeds.
  if (::unlink((dir + "/" + kJournalFile).c_str()) != 0 && errno != ENOENT) return Fail(error, "remove journal");
  SyncDir(dir);
  return true;
}

bool UndoUpdateJournal(const std::string& dir, const SUpdateJournal& journal, std::string* error) {
  // Every name is attempted even after a failure. On failure the journal is kept, so the undo can
  // be tried again.
  bool ok = true;
  std::vector<std::string> names;
  for (const auto& f : journal.files) names.push_back(f.name);
  if (journal.writeVersion) names.push_back(kVersionFile);
  for (const auto& name : names) {
    std::string path = dir + "/" + name, old = path + ".old";
    ::unlink((dir + "/" + (name == kVersionFile ? name + ".tmp" : UpdateTempName(name))).c_str());
    // Without NAME.old the file was never replaced.
    if (Exists(old) && ::rename(old.c_str(), path.c_str()) != 0) ok = Fail(error, "rename " + old);
  }
  SyncDir(dir);
  if (ok && ::unlink((dir + "/" + kJournalFile).c_str()) != 0 && errno != ENOENT) ok = Fail(error, "remove journal");
  SyncDir(dir);
  return ok;
}

EPendingUpdate FinishPendingUpdate(const std::string& dir, std::string* detail) {
  ::unlink((dir + "/" + kJournalFile + ".tmp").c_str());
  std::string path = dir + "/" + kJournalFile, text;
  if (!Exists(path)) return EPendingUpdate::None;
  SUpdateJournal journal;
  std::string error;
  if (!ReadWhole(path, &text, 1 << 16) || !SUpdateJournal::Decode(text, &journal)) {
    // Nothing was replaced under a journal that never got complete; still, put back
    // whatever .old files exist for the files it could name.
    KV_WARN("update journal in %s is damaged; undoing", dir.c_str());
    SUpdateJournal all;
    // The sizes are 0 because UndoUpdateJournal never reads them.
    for (const auto& f : InstallationFiles()) all.files.push_back({f, 0});
    all.writeVersion = true;
    bool ok = UndoUpdateJournal(dir, all, &error);
    if (detail) *detail = ok ? "damaged journal undone" : error;
    return ok ? EPendingUpdate::Undone : EPendingUpdate::Failed;
  }
  if (ApplyUpdateJournal(dir, journal, &error)) {
    KV_INFO("an interrupted update in %s was completed", dir.c_str());
    if (detail) *detail = "completed";
    return EPendingUpdate::Completed;
  }
  KV_WARN("an interrupted update in %s cannot be completed (%s); undoing", dir.c_str(), error.c_str());
  std::string undoError;
  // When the journal cannot be applied, the update is rolled back instead.
  bool ok = UndoUpdateJournal(dir, journal, &undoError);
  if (detail) *detail = ok ? "undone: " + error : undoError;
  return ok ? EPendingUpdate::Undone : EPendingUpdate::Failed;
}

bool RollbackInstallation(const std::string& dir, std::vector<std::string>* restored, std::string* error) {
  // Restores every .old it finds, stopping at the first rename that fails, and returns false when
  // there was nothing to restore.
  std::vector<std::string> names = InstallationFiles();
  names.push_back(kVersionFile);
  bool any = false;
  for (const auto& name : names) {
    std::string path = dir + "/" + name, old = path + ".old";
    if (!Exists(old)) continue;
    if (::rename(old.c_str(), path.c_str()) != 0) return Fail(error, "rename " + old);
    any = true;
    if (restored) restored->push_back(name);
  }
  SyncDir(dir);
  if (!any && error) *error = "no .old files to restore";
  return any;
}

}  // namespace kv
