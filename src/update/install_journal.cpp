/*
 * Makes an update of an installation folder undoable: its steps are written as JSON lines to a
 * journal kept beside the backups, and an interrupted apply is rolled back from those lines.
 * InstallJournal creates the folder, locks the journal and appends entries; a commit line marks
 * the point after which nothing is undone. recover_interrupted_update takes the same lock, parses
 * the journal, passes uncommitted entries to undo_install_entries and then removes the folder.
 * Most disk access goes through InstallFileSystem, whose operations return 0 or an errno value.
 */
#include "update/install_journal.h"

#include "core/logger.h"
#include "platform/installation.h"
#include "update/update_trace.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qor::update {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;

// Begins with the closing quote of the path, so callers must open that quote in their own text.
std::string code_tail(int code) {
  return "' (code=" + std::to_string(code) + ", message='" + std::strerror(code) + "').";
}

// An absolute second argument would replace `dir` altogether, which is why safe_journal_path
// refuses a leading slash before a journaled path gets here.
std::string join(const std::string& dir, const std::string& relative) { return (fs::path(dir) / relative).string(); }

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Lets a removal be repeated: a file already gone counts as removed.
int ignore_missing(int code) { return code == ENOENT ? 0 : code; }

// Removes "<name>.qor_update_tmp_*" beside `target`.
int remove_temp_names_beside(InstallFileSystem& fs, const std::string& target) {
  const std::string dir = parent_of(target);
  // The parameter `fs` hides the namespace alias only for plain uses; a name before "::" is looked
  // up among namespaces and types, so fs::path still works here.
  const std::string prefix = fs::path(target).filename().string() + kReplaceTempMarker;
  std::vector<std::string> names;
  const int listed = fs.list_directory(dir, names);
  // Without the parent folder there can be no leftovers, so this is success.
  if (listed == ENOENT || listed == ENOTDIR) return 0;
  if (listed != 0) return listed;
  bool removed = false;
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (const int e = ignore_missing(fs.remove_file(join(dir, name)))) return e;
    removed = true;
  }
  // The folder is synced once after the loop, and only if a name really went.
  return removed ? fs.sync_directory(dir) : 0;
}

// The backup comes back through a temporary copy beside the target, so a
// crash during the restore leaves the target whole (old or new) and the
// backup in place for the next try.
int restore_from_backup(InstallFileSystem& fs, const std::string& backup, const std::string& target, mode_t mode,
                        const CopyFileOptions& copy_options, bool& changed) {
  changed = false;
  // A backup is a hard link of the old file where the file system allows
  // it: a target still untouched is that very file.
  struct stat old_file{};
  struct stat current{};
  if (fs.status(backup, old_file) == 0 && fs.status(target, current) == 0 && old_file.st_dev == current.st_dev &&
      old_file.st_ino == current.st_ino) {
    return 0;
  }
  std::string temp;
  // Takes the first name that does not exist. Any other status result, including an error, counts
  // as taken, and after 32 candidates the restore gives up with EEXIST.
  for (int candidate = 0; candidate < 32 && temp.empty(); ++candidate) {
    const std::string name = make_atomic_replace_temp_name(target, 0, candidate);
    struct stat st{};
    if (fs.status(name, st) == ENOENT) temp = name;
  }
  if (temp.empty()) return EEXIST;
  CopyFileOptions options = copy_options;
  // The mode comes from the journal entry, not from the backup file.
  options.mode = mode;
  // Copies through the given file system and syncs the data before the rename below, so the
  // target's name never points at contents that are not yet on disk.
  options.copier = [&fs](const std::string& from, const std::string& to, mode_t m) {
    return copy_file_synced(fs, from, to, m);
  };
  std::string ignored;
  if (!copy_file_with_retries(backup, temp, "rollback restore copy failed", &ignored, options)) {
    // The copier's last errno is not kept by the text; the step failed.
    fs.remove_file(temp);
    return EIO;
  }
  // Both names are in one folder, so the rename replaces the target in a single step.
  if (const int e = fs.rename(temp, target)) {
    fs.remove_file(temp);
    return e;
  }
  // Set before the folder sync: even if that sync fails, the target has been replaced and must be
  // reported as changed.
  changed = true;
  return fs.sync_directory(parent_of(target));
}

// One compact JSON object per entry. Line breaks inside a path are escaped by dump(), so an entry
// cannot spread over two journal lines. The mode is stored as a decimal number: 0755 is written as
// 493.
std::string entry_line(const InstallJournalEntry& entry) {
  nlohmann::json line;
  if (entry.kind == InstallJournalEntry::Kind::directory) {
    line = {{"event", "mkdir"}, {"path", entry.relative}};
  } else {
    line = {{"event", "replace"}, {"path", entry.relative}, {"existed", entry.existed}, {"mode", entry.mode}};
  }
  return line.dump();
}

struct ParsedJournal {
  bool begun = false;
  bool committed = false;
  std::vector<InstallJournalEntry> entries;
};

// Keeps undo inside the installation folder, since these paths are later overwritten or deleted.
// "bin/app" passes; "/etc/x", "lib/../x" and "lib/" fail, the last because a trailing slash yields
// an empty final element.
bool safe_journal_path(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return false;
  for (const auto& element : fs::path(relative)) {
    const std::string e = element.string();
    if (e.empty() || e == "." || e == "..") return false;
  }
  return true;
}

// A line that does not parse is the torn last record of a crash: its step
// never happened, and nothing after it was written.
ParsedJournal parse_journal(const std::string& text) {
  ParsedJournal parsed;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // not finished with its line end
    // With exceptions turned off, bad input gives a discarded value, which is not an object and
    // ends the loop below.
    const nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!line.is_object()) break;
    const std::string event = line.value("event", "");
    if (event == "begin") {
      parsed.begun = true;
    } else if (event == "commit") {
      parsed.committed = true;
    } else if (event == "replace" || event == "mkdir") {
      InstallJournalEntry entry;
      entry.kind = event == "mkdir" ? InstallJournalEntry::Kind::directory : InstallJournalEntry::Kind::replace;
      const auto path = line.find("path");
      // Leaves the line loop, not just this entry: entries read so far are kept and the rest of
      // the journal is ignored.
      if (path == line.end() || !path->is_string()) break;
      entry.relative = path->get<std::string>();
      if (!safe_journal_path(entry.relative)) break;
      entry.existed = line.value("existed", false);
      // Keeps the permission bits and drops the file type: 0100755 becomes 0755. Without a "mode"
      // field the result is 0.
      entry.mode = static_cast<mode_t>(line.value("mode", 0u) & 07777u);
      parsed.entries.push_back(std::move(entry));
    }
  }
  return parsed;
}

int read_whole(InstallFileSystem& fs, int fd, const std::string& path, std::string& text) {
  char buffer[65536];
  while (true) {
    std::size_t got = 0;
    // On failure `text` may already hold part of the journal, so the caller must not parse it.
    if (const int e = fs.read(fd, buffer, sizeof buffer, got, path)) return e;
    if (got == 0) return 0;
    text.append(buffer, got);
  }
}

// ".zelvo_update" goes by a rename first, so a crash while it is removed
// leaves a ".zelvo_update.done.<pid>" that is only ever removed.
void remove_journal_folder(InstallFileSystem& fs, const std::string& target_dir, const std::string& folder) {
  const std::string done = folder + ".done." + std::to_string(::getpid());
  // If the rename fails, the folder is removed under its own name instead. Results of the removals
  // are not reported; a renamed leftover is picked up by remove_done_folders at the next recovery.
  if (fs.rename(folder, done) == 0) {
    fs.sync_directory(target_dir);
    fs.remove_tree(done);
  } else {
    fs.remove_tree(folder);
  }
}

void remove_done_folders(InstallFileSystem& fs, const std::string& target_dir) {
  std::vector<std::string> names;
  if (fs.list_directory(target_dir, names) != 0) return;
  const std::string prefix = std::string(kInstallJournalDirName) + ".done.";
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) == 0) fs.remove_tree(join(target_dir, name));
  }
}

// Counts from an arbitrary start, so it serves to tell names apart and not as a time of day.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool is_install_journal_folder_name(const std::string& name) {
  const std::string base = kInstallJournalDirName;
  // Accepts the base name itself or the base followed by a dot, as in the ".done.<pid>" form; a
  // longer name that merely begins with the same letters does not match.
  return name == base || name.compare(0, base.size() + 1, base + ".") == 0;
}

// --- the real file system -------------------------------------------------

int InstallFileSystem::status(const std::string& path, struct stat& st) {
  // lstat reports a symbolic link as itself. A link in place of the journal folder therefore fails
  // the directory test in recovery.
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

int InstallFileSystem::make_directory(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

int InstallFileSystem::open_new(const std::string& path, mode_t mode, int& fd) {
  // O_EXCL makes an existing name fail with EEXIST, so nothing is ever overwritten here. The umask
  // may still reduce `mode`; copy_file_synced corrects that with set_mode.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  return fd >= 0 ? 0 : errno;
}

int InstallFileSystem::open_read(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return fd >= 0 ? 0 : errno;
}

int InstallFileSystem::open_journal(const std::string& path, bool create, int& fd) {
  // O_APPEND puts each write at the current end of the file. Without `create`, a missing journal
  // gives ENOENT, which recovery treats as an apply that had not started.
  fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0), 0600);
  return fd >= 0 ? 0 : errno;
}

int InstallFileSystem::read(int fd, char* buffer, std::size_t size, std::size_t& got, const std::string&) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Zero here means the end of the file; `got` is left unchanged on an error.
    got = static_cast<std::size_t>(n);
    return 0;
  }
}

int InstallFileSystem::write(int fd, const char* data, std::size_t size, const std::string&) {
  std::size_t done = 0;
  // A write may take only part of the data, so the loop goes on from the first byte not yet
  // written.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int InstallFileSystem::set_mode(int fd, mode_t mode, const std::string&) {
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int InstallFileSystem::sync_file(int fd, const std::string&) { return ::fsync(fd) == 0 ? 0 : errno; }

// The result matters for written files, because some file systems report a delayed write error
// only at close.
int InstallFileSystem::close(int fd, const std::string&) { return ::close(fd) == 0 ? 0 : errno; }

int InstallFileSystem::sync_directory(const std::string& path) {
  // Syncing a file does not make its name durable; creations, renames and removals need the
  // containing folder synced as well.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

int InstallFileSystem::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int InstallFileSystem::link(const std::string& existing, const std::string& new_name) {
  return ::link(existing.c_str(), new_name.c_str()) == 0 ? 0 : errno;
}

int InstallFileSystem::sync_file_system(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Flushes the whole file system that holds `path`, which can replace many single file syncs.
  const int result = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

int InstallFileSystem::remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int InstallFileSystem::remove_directory(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

// A path that does not exist is no error, so the call can be repeated after a partial removal.
int InstallFileSystem::remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // removes links as links
  return ec ? ec.value() : 0;
}

int InstallFileSystem::list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  const std::unique_ptr<DIR, DirClose> dir(::opendir(path.c_str()));
  if (!dir) return errno;
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return errno;
}

// Does not wait: a lock held elsewhere gives EWOULDBLOCK. The kernel drops the lock when the last
// descriptor for that open file closes, so a crashed process leaves none behind.
int InstallFileSystem::lock_exclusive_now(int fd) {
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

InstallFileSystem& real_install_file_system() {
  static InstallFileSystem fs;
  return fs;
}

// Copies into a new file and fails if `target` exists. Success means that contents and mode are in
// place, and synced unless `sync` is false; the name itself still needs a sync of its folder.
int copy_file_synced(InstallFileSystem& fs, const std::string& source, const std::string& target, mode_t mode,
                     bool sync) {
  int in = -1;
  if (const int e = fs.open_read(source, in)) return e;
  int out = -1;
  if (const int e = fs.open_new(target, mode, out)) {
    fs.close(in, source);
    return e;
  }
  // Sets the exact mode, since the one given at creation was subject to the umask.
  int result = fs.set_mode(out, mode, target);
  char buffer[1 << 16];
  while (result == 0) {
    std::size_t got = 0;
    result = fs.read(in, buffer, sizeof buffer, got, source);
    if (result != 0 || got == 0) break;
    result = fs.write(out, buffer, got, target);
  }
  if (result == 0 && sync) result = fs.sync_file(out, target);
  // The output is closed even after a failure, and a close error fails a copy that had gone well
  // until then.
  const int closed = fs.close(out, target);
  if (result == 0) result = closed;
  fs.close(in, source);
  // Leaves no partial file behind, which also frees the name: a retry to the same target would
  // otherwise stop at EEXIST.
  if (result != 0) fs.remove_file(target);
  return result;
}

// Process 42 at clock value 1000 with attempt 0 and candidate 3 gets the target name, the marker
// and "42_1000_0_3". The name stays in the target's folder, so the rename does not cross file
// systems, and remove_temp_names_beside finds it by the marker.
std::string make_atomic_replace_temp_name(const std::string& target, int attempt, int candidate) {
  return target + kReplaceTempMarker + std::to_string(::getpid()) + "_" + std::to_string(steady_ms()) + "_" +
         std::to_string(attempt) + "_" + std::to_string(candidate);
}

// --- the journal of a running apply ---------------------------------------

InstallJournal::~InstallJournal() {
  // Closing releases the lock but leaves the folder on disk, so an apply that ended without
  // finish() can still be recovered.
  if (fd_ >= 0 && fs_ != nullptr) fs_->close(fd_, folder_);
}

std::string InstallJournal::backup_path(const std::string& relative) const {
  return join(join(folder_, kInstallBackupDirName), relative);
}

bool InstallJournal::begin(InstallFileSystem& fs, const std::string& target_dir, const std::string& payload_root,
                           std::string& error) {
  fs_ = &fs;
  target_dir_ = target_dir;
  folder_ = join(target_dir, kInstallJournalDirName);
  const std::string journal = join(folder_, kInstallJournalFileName);
  bool ours = false;
  const auto failure = [&](const std::string& path, int code) {
    error = "Cannot create rollback backup directory: '" + path + code_tail(code);
    if (fd_ >= 0) fs.close(fd_, journal);
    fd_ = -1;
    // Nothing was journaled yet: a folder this call made goes again.
    if (ours) fs.remove_tree(folder_);
    return false;
  };
  // Creating the folder is also the first guard against two applies: if one is running or was left
  // unfinished, this fails with EEXIST and `ours` stays false, so its folder is not touched.
  if (const int e = fs.make_directory(folder_, kFolderMode)) return failure(folder_, e);
  ours = true;
  if (const int e = fs.open_journal(journal, true, fd_)) return failure(journal, e);
  if (const int e = fs.lock_exclusive_now(fd_)) return failure(journal, e);
  // A recovery that removed the folder between its creation and the lock
  // leaves this lock on a file nobody can find: start over then.
  struct stat held{};
  struct stat named{};
  if (::fstat(fd_, &held) != 0 || fs.status(journal, named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev) {
    // The folder now under this name may belong to another process, so failure() must not remove
    // it.
    ours = false;
    return failure(journal, ESTALE);
  }
  if (const int e = fs.make_directory(join(folder_, kInstallBackupDirName), kFolderMode)) {
    return failure(join(folder_, kInstallBackupDirName), e);
  }
  const nlohmann::json line = {{"event", "begin"},
                               {"target", target_dir},
                               {"payload_root", payload_root},
                               {"pid", static_cast<std::int64_t>(::getpid())},
                               {"time", static_cast<std::int64_t>(std::time(nullptr))}};
  if (!append(line.dump(), error)) return false;
  // First the journal's name is made durable in its folder, then the folder's name in the target.
  // Otherwise a crash could lose the journal while later changes survive.
  if (const int e = fs.sync_directory(folder_)) return failure(folder_, e);
  if (const int e = fs.sync_directory(target_dir)) return failure(target_dir, e);
  return true;
}

// The line end goes out with the text and marks the record as complete for parse_journal. With
// `sync` false the record may still be lost in a crash, and the caller must sync before relying on
// it.
bool InstallJournal::append(const std::string& line, std::string& error, bool sync) {
  const std::string text = line + "\n";
  const std::string journal = join(folder_, kInstallJournalFileName);
  int e = fs_->write(fd_, text.data(), text.size(), journal);
  if (e == 0 && sync) e = fs_->sync_file(fd_, journal);
  if (e != 0) {
    error = "Cannot write update journal: '" + journal + code_tail(e);
    return false;
  }
  return true;
}

// Call this before the step it describes: recovery takes a torn record to mean that the step never
// happened. The entry joins entries_ only once its line is on disk.
bool InstallJournal::record(const InstallJournalEntry& entry, std::string& error) {
  if (!append(entry_line(entry), error)) return false;
  entries_.push_back(entry);
  return true;
}

bool InstallJournal::record_all(const std::vector<InstallJournalEntry>& entries, const char* point,
                                std::string& error) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Lines are written without a sync each; the single sync after the loop covers the batch. None
    // of the described steps may start before this method returns true.
    if (!append(entry_line(entries[i]), error, false)) return false;
    entries_.push_back(entries[i]);
    fs_->checkpoint(point, i);
  }
  const std::string journal = join(folder_, kInstallJournalFileName);
  if (const int e = fs_->sync_file(fd_, journal)) {
    error = "Cannot write update journal: '" + journal + code_tail(e);
    return false;
  }
  return true;
}

// Once this line is durable, recovery keeps the new files and only clears the journal folder away.
bool InstallJournal::record_commit(std::string& error) { return append(R"({"event":"commit"})", error); }

void InstallJournal::finish() {
  if (fs_ == nullptr || fd_ < 0) return;
  // The folder goes while the lock is still held, so a recovery running meanwhile finds either a
  // busy journal or none. A second call does nothing, since the descriptor is then -1.
  remove_journal_folder(*fs_, target_dir_, folder_);
  if (fd_ >= 0) fs_->close(fd_, folder_);
  fd_ = -1;
}

// --- undo and recovery ----------------------------------------------------

bool undo_install_entries(InstallFileSystem& fs, const std::string& target_dir, const std::string& backup_dir,
                          const std::vector<InstallJournalEntry>& entries, std::string& failed_target,
                          const CopyFileOptions& copy_options, std::vector<std::string>* changed) {
  std::vector<std::string> undone;
  // Goes backwards so that files leave before the folders made for them: after "mkdir lib" and
  // "replace lib/a" with no old file, lib/a is deleted first and lib is empty when its turn comes.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string target = join(target_dir, it->relative);
    int e = 0;
    bool put_back = false;
    if (it->kind == InstallJournalEntry::Kind::directory) {
      e = fs.remove_directory(target);
      // A folder already gone needs no work, and one that holds other files stays. Neither stops
      // the rollback.
      if (e == ENOENT || e == ENOTEMPTY || e == EEXIST) e = 0;
      if (e == 0) e = fs.sync_directory(parent_of(target));
    } else {
      e = remove_temp_names_beside(fs, target);
      if (e == 0 && it->existed) {
        e = restore_from_backup(fs, join(backup_dir, it->relative), target, it->mode, copy_options, put_back);
      } else if (e == 0) {
        e = fs.remove_file(target);
        // Only a real removal counts as a change; a file that was never put in place is not
        // reported.
        put_back = e == 0;
        e = ignore_missing(e);
        if (e == 0) e = fs.sync_directory(parent_of(target));
      }
    }
    // Inserting at the front turns the backward walk into journal order again.
    if (put_back) undone.insert(undone.begin(), it->relative);
    // Reports the entry's own index: with three entries the calls carry 2, 1 and 0.
    fs.checkpoint("recovery_step", static_cast<std::size_t>(entries.rend() - it - 1));
    if (e != 0) {
      failed_target = target;
      // The list is handed over on failure too, so the caller knows which files had already
      // changed.
      if (changed != nullptr) *changed = std::move(undone);
      return false;
    }
  }
  if (changed != nullptr) *changed = std::move(undone);
  return true;
}

InstallRecoveryResult recover_interrupted_update(const std::string& target_dir, InstallFileSystem* file_system,
                                                 const CopyFileOptions& copy_options) {
  InstallFileSystem& fs = file_system != nullptr ? *file_system : real_install_file_system();
  InstallRecoveryResult result;
  remove_done_folders(fs, target_dir);
  const std::string folder = join(target_dir, kInstallJournalDirName);
  struct stat st{};
  const int present = fs.status(folder, st);
  // No journal folder, or no such target folder: the result stays with `found` unset.
  if (present == ENOENT || present == ENOTDIR) return result;
  result.found = true;
  if (present != 0 || !S_ISDIR(st.st_mode)) {
    result.ok = false;
    // Something exists under the name but is not a folder; ENOTDIR stands in for the missing error
    // code.
    result.error = "Cannot read update journal folder: '" + folder + code_tail(present != 0 ? present : ENOTDIR);
    return result;
  }
  const std::string journal = join(folder, kInstallJournalFileName);
  int fd = -1;
  const int opened = fs.open_journal(journal, false, fd);
  if (opened == ENOENT) {
    // The apply stopped before its journal existed: nothing was touched.
    remove_journal_folder(fs, target_dir, folder);
    return result;
  }
  if (opened != 0) {
    result.ok = false;
    result.error = "Cannot open update journal: '" + journal + code_tail(opened);
    return result;
  }
  const auto close_journal = [&] { fs.close(fd, journal); };
  const int locked = fs.lock_exclusive_now(fd);
  // Another process holds the journal, normally an apply still running. Its files must not be
  // rolled back, so this only reports `busy`.
  if (locked == EWOULDBLOCK) {
    close_journal();
    result.busy = true;
    return result;
  }
  std::string text;
  // A failed lock skips the read and shares its error path, so no journal is acted on without the
  // lock.
  const int read = locked != 0 ? locked : read_whole(fs, fd, journal, text);
  if (read != 0) {
    close_journal();
    result.ok = false;
    result.error = "Cannot read update journal: '" + journal + code_tail(read);
    return result;
  }
  const ParsedJournal parsed = parse_journal(text);
  result.committed = parsed.committed;
  if (!parsed.committed) {
    std::string failed;
    // On failure the folder and its backups stay in place. A later call can go through the same
    // entries again, because each undo step accepts work already done.
    if (!undo_install_entries(fs, target_dir, join(folder, kInstallBackupDirName), parsed.entries, failed,
                              copy_options, &result.restored)) {
      close_journal();
      result.ok = false;
      result.error = "Cannot roll back interrupted update: '" + failed + "'";
      return result;
    }
  }
  fs.checkpoint("recovery_before_remove", parsed.entries.size());
  // Removed before the descriptor closes, for the same reason as in finish(): nobody can lock a
  // journal that is about to vanish.
  remove_journal_folder(fs, target_dir, folder);
  close_journal();
  // Silent when no file changed, for example when only empty folders were taken back or the update
  // had been committed.
  if (!result.restored.empty()) {
    Logger::log_category(LogCategory::updater, LogLevel::warn, "Updater rolled back an interrupted update: target='",
                         target_dir, "', files=", result.restored.size());
    append_update_trace_event("apply_recovery_rollback",
                              {{"target_dir", target_dir}, {"files", std::to_string(result.restored.size())}});
  }
  return result;
}

// Treats the folder of the running program as the installation. If files were put back, the
// program starts itself again, since the running image may come from the undone update; otherwise
// it returns and the start goes on.
InstallRecoveryResult recover_own_installation_at_start(const std::vector<std::string>& argv, const ExecProgram& exec,
                                                        const std::string& executable) {
  const std::string self = executable.empty() ? current_executable_path_utf8() : executable;
  if (self.empty()) return {};
  InstallRecoveryResult result = recover_interrupted_update(parent_of(self));
  if (!result.ok) {
    Logger::log_category(LogCategory::updater, LogLevel::warn, "Update recovery at start failed: ", result.error);
  }
  if (result.restored.empty()) return result;
  // A successful execv does not return, so reaching the log line below means the restart failed. A
  // given `exec` replaces that call and returns its error code.
  const int e = exec ? exec(self, argv) : [&] {
    std::vector<char*> args;
    // execv wants non-const pointers but does not change the strings. They point into `argv`,
    // which outlives the call, and the list must end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(self.c_str(), args.data());
    return errno;
  }();
  Logger::log_category(LogCategory::updater, LogLevel::warn, "Cannot start the restored program '", self,
                       "': ", std::strerror(e));
  return result;
}

}  // namespace qor::update
