#pragma once

// The on-disk journal that makes replacing the files of an installation
// crash-safe. The apply keeps it in "<target>/.zelvo_update" (the same file
// system as the installation, so backups are renamed, never copied across
// devices): "journal.jsonl" with one JSON object a line, each written and
// synced before the step it announces, and the backups below "backup".
// While an apply runs it holds an exclusive flock on the journal; the kernel
// drops it when the process dies. Recovery, at the next start of either
// program, puts back every journaled replacement of an apply that did not
// commit, so a crash at any point leaves the old or the new installation.

#include "update/updater_staging.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace qor::update {

inline constexpr const char* kInstallJournalDirName = ".zelvo_update";
inline constexpr const char* kInstallJournalFileName = "journal.jsonl";
inline constexpr const char* kInstallBackupDirName = "backup";
inline constexpr const char* kReplaceTempMarker = ".qor_update_tmp_";

// ".zelvo_update" and the ".zelvo_update.<…>" names the apply uses while it
// removes the folder.
bool is_install_journal_folder_name(const std::string& name);

// Every file-system step of the apply and the recovery, one member each, so
// that tests can log their order, refuse a step with an errno, or end the
// process at a named point. The members here do the real calls; each
// returns 0 or an errno.
class InstallFileSystem {
 public:
  virtual ~InstallFileSystem() = default;
  virtual int status(const std::string& path, struct stat& st);  // lstat
  virtual int make_directory(const std::string& path, mode_t mode);
  virtual int open_new(const std::string& path, mode_t mode, int& fd);  // O_CREAT|O_EXCL, write only
  virtual int open_read(const std::string& path, int& fd);
  virtual int open_journal(const std::string& path, bool create, int& fd);  // read and append
  virtual int read(int fd, char* buffer, std::size_t size, std::size_t& got, const std::string& path);
  virtual int write(int fd, const char* data, std::size_t size, const std::string& path);
  virtual int set_mode(int fd, mode_t mode, const std::string& path);
  virtual int sync_file(int fd, const std::string& path);
  virtual int close(int fd, const std::string& path);
  virtual int sync_directory(const std::string& path);
  virtual int rename(const std::string& from, const std::string& to);
  virtual int link(const std::string& existing, const std::string& new_name);  // a hard link
  // syncfs() of the file system that holds `path`: one barrier for every
  // file written there, instead of an fsync per file.
  virtual int sync_file_system(const std::string& path);
  virtual int remove_file(const std::string& path);
  virtual int remove_directory(const std::string& path);  // empty folders only
  virtual int remove_tree(const std::string& path);       // never through a link
  virtual int list_directory(const std::string& path, std::vector<std::string>& names);
  virtual int lock_exclusive_now(int fd);  // flock without waiting: EWOULDBLOCK while held
  // A named point of the apply or the recovery for file `index`; tests may
  // end the process here. The real one does nothing; it sits alone in
  // install_checkpoint.cpp so that the crash-point copy of the updater that
  // test builds make can link its own in its place.
  virtual void checkpoint(const char* point, std::size_t index);
};

InstallFileSystem& real_install_file_system();

// Copies `source` into the new file `target` (which must not exist) with
// `mode`, synced before it is closed unless `sync` is false (the caller then
// syncs the whole file system once); a failure removes the partial file.
int copy_file_synced(InstallFileSystem& fs, const std::string& source, const std::string& target, mode_t mode,
                     bool sync = true);

// "<target>.qor_update_tmp_<pid>_<steady ms>_<attempt>_<candidate>".
std::string make_atomic_replace_temp_name(const std::string& target, int attempt, int candidate);

// One replacement (or folder the apply created), as the journal holds it.
struct InstallJournalEntry {
  enum class Kind { replace, directory };
  Kind kind = Kind::replace;
  std::string relative;  // "/" separated, below the target folder
  bool existed = false;
  mode_t mode = 0;
};

// The journal of one running apply. Begin makes the folder, the backup
// folder and the journal with its "begin" record, under the lock.
class InstallJournal {
 public:
  InstallJournal() = default;
  ~InstallJournal();
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;

  // False with a "Cannot create rollback backup directory: '…'" text.
  bool begin(InstallFileSystem& fs, const std::string& target_dir, const std::string& payload_root,
             std::string& error);
  bool record(const InstallJournalEntry& entry, std::string& error);
  // Every entry written, then one sync for all; checkpoint `point` after
  // each line.
  bool record_all(const std::vector<InstallJournalEntry>& entries, const char* point, std::string& error);
  bool record_commit(std::string& error);
  // Renames the folder to ".zelvo_update.done.<pid>" and removes it; the
  // lock goes with it.
  void finish();

  const std::string& folder() const { return folder_; }
  std::string backup_path(const std::string& relative) const;
  const std::vector<InstallJournalEntry>& entries() const { return entries_; }

 private:
  bool append(const std::string& line, std::string& error, bool sync = true);

  InstallFileSystem* fs_ = nullptr;
  std::string target_dir_;
  std::string folder_;
  int fd_ = -1;
  std::vector<InstallJournalEntry> entries_;
};

// Undoes `entries` newest first below `target_dir` from the backups in
// `backup_dir`: a replaced file comes back through a temporary copy and a
// rename, a new file is removed, a created folder is removed when empty,
// and leftover temporary names beside journaled targets go. Copies are
// retried as copy_file_with_retries does (its `sleep` seam). False with the
// first target that could not be put back; every step can be repeated.
// `changed` (when given) receives, in journal order, the replaced files
// that were actually put back or removed.
bool undo_install_entries(InstallFileSystem& fs, const std::string& target_dir, const std::string& backup_dir,
                          const std::vector<InstallJournalEntry>& entries, std::string& failed_target,
                          const CopyFileOptions& copy_options = {}, std::vector<std::string>* changed = nullptr);

struct InstallRecoveryResult {
  bool ok = true;          // nothing left to repair (or nothing found)
  bool found = false;      // a journal folder was there
  bool busy = false;       // its lock is held: an apply is running, left alone
  bool committed = false;  // the apply had finished; only the folder went
  std::vector<std::string> restored;  // relative paths put back or removed, in journal order
  std::string error;
};

// Repairs an interrupted apply in `target_dir`. Writes one updater log line
// and the trace event "apply_recovery_rollback" {target_dir, files} when it
// undid anything.
InstallRecoveryResult recover_interrupted_update(const std::string& target_dir, InstallFileSystem* fs = nullptr,
                                                 const CopyFileOptions& copy_options = {});

// Replaces the process image: the executable's path and the whole argument
// vector (argv[0] included); returns only on failure, with the errno.
using ExecProgram = std::function<int(const std::string& executable, const std::vector<std::string>& argv)>;

// At an ordinary start of a program of the installation: repairs the
// program's own folder and, when a file was put back, runs the restored
// executable in this process's place with the same arguments, so that the
// old program runs and not the half-updated one already loaded. Returns when
// nothing was restored, or when that start failed (logged).
// `executable` (tests) stands in for the running program's path.
InstallRecoveryResult recover_own_installation_at_start(const std::vector<std::string>& argv,
                                                        const ExecProgram& exec = {},
                                                        const std::string& executable = {});

}  // namespace qor::update
