// Replacing an installation's files so that a run killed at any moment leaves every
// file either old or new. The updater writes a journal (update.journal) once all new
// files are complete; the journal's rename is the point after which the update is
// carried through. Each replaced file is first hard-linked to NAME.old, then replaced
// by an atomic rename of its temporary file; the version file goes last. The launcher
// and the updater both run FinishPendingUpdate at start, which completes a journal left
// behind, or undoes it when it cannot be completed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv {

constexpr char kJournalFile[] = "update.journal";
constexpr char kVersionFile[] = "version";

// The temporary name of an installed file: its extension replaced by "tmp"
// ("Resource.dat" -> "Resource.tmp", "korvan" -> "korvan.tmp").
std::string UpdateTempName(const std::string& name);

struct SUpdateJournal {
  struct SFile {
    std::string name;   // installed name, one of the installation's files
    unsigned long long size = 0;  // the new file's size
  };
  std::vector<SFile> files;
  bool writeVersion = false;
  std::string versionText;  // the new version file, when written

  std::string Encode() const;
  // False for anything but a complete journal naming only installation files.
  static bool Decode(const std::string& text, SUpdateJournal* out);
};

// Called before each journal write and each rename with the step's name ("journal",
// "link:NAME", "rename:NAME", "version", "journal-remove"); tests stop the process
// there.
using UpdateStopHook = std::function<void(const char* step)>;

// Removes stale NAME.old files of the journal's files and of the version file, then
// writes the journal durably (temporary name, fsync, rename, fsync of the folder).
bool WriteUpdateJournal(const std::string& dir, const SUpdateJournal& journal, std::string* error,
                        const UpdateStopHook& stop = {});

// Carries the journal through: every file's temporary replaces it (after the link to
// NAME.old), then the version file, an fsync, and the journal is removed. Each step is
// skipped when already done, so it can run again after a kill.
bool ApplyUpdateJournal(const std::string& dir, const SUpdateJournal& journal, std::string* error,
                        const UpdateStopHook& stop = {});

// Puts NAME.old back for every file of the journal and the version file, deletes the
// temporaries and the journal.
bool UndoUpdateJournal(const std::string& dir, const SUpdateJournal& journal, std::string* error);

enum class EPendingUpdate { None, Completed, Undone, Failed };
// What a killed update left in DIR is completed or undone; stray journal temporaries
// are removed.
EPendingUpdate FinishPendingUpdate(const std::string& dir, std::string* detail = nullptr);

// Restores every NAME.old of the installation (the version file last). False when
// there is nothing to restore or a rename fails.
bool RollbackInstallation(const std::string& dir, std::vector<std::string>* restored, std::string* error);

// The files the updater replaces, in the order of replacement.
const std::vector<std::string>& InstallationFiles();

// Durability helpers: fsync of a file by name and of a folder.
bool SyncFile(const std::string& path);
bool SyncDir(const std::string& dir);

}  // namespace kv
