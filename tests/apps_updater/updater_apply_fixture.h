/*
 * Builds an old installation and a newer payload on disk and runs the staged apply on them through
 * a file system that can be watched and made to fail. StagedApply sets up the folders and points
 * its seam at TestFileSystem, whose operations go on to the real ones unless a Fault refuses them
 * or a checkpoint matches crash_point. Tests set faults or crash_point first, then call apply(),
 * then compare snapshot() of the target with old_ or expected_new(). reset_target() makes the old
 * installation again for the next round.
 */
#pragma once

// A real installation folder and a staged payload in a private temporary
// tree, a file-system seam that logs every step and refuses or crashes at
// chosen ones, and snapshots of a tree (type, mode, SHA-256 per path).

#include "apps/updater/internal/updater_apply.h"
#include "update/file_checks.h"
#include "update/install_journal.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/text_file.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qor::updater::apply_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Equality covers all three fields. Folders and links keep an empty sha256, so two links with the
// same mode compare equal wherever they point.
struct Entry {
  char type = '?';  // f file, d folder, l link
  unsigned mode = 0;
  std::string sha256;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

inline Tree snapshot(const fs::path& root) {
  Tree tree;
  // By default the iterator lists links to folders without entering them, so the walk stays inside
  // root.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    Entry e;
    // Keeps the permission, set-id and sticky bits and drops the file type, which has its own
    // field.
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
    } else if (S_ISREG(st.st_mode)) {
      e.type = 'f';
      update::file_sha256_hex(it->path().string(), e.sha256);
    }
    // Keys are relative to root, so trees from different folders can be compared and merged, as
    // expected_new() does.
    tree[fs::relative(it->path(), root).generic_string()] = e;
  }
  return tree;
}

inline std::string describe(const Tree& tree) {
  std::string out;
  for (const auto& [path, e] : tree) {
    // The mode is printed in decimal: 0755 shows as 493 and 0644 as 420.
    out += path + " " + e.type + " " + std::to_string(e.mode) + " " + e.sha256.substr(0, 8) + "\n";
  }
  return out;
}

// One refusal: `op` on `path` (a trailing '*' matches a prefix) answers
// `error` after `skip` matching calls, `times` times (-1: always). A status
// refusal with error 0 reports an existing file.
struct Fault {
  // The operation name as the overrides below pass it, such as "mkdir", "open_new" or "sync_dir".
  // For a rename or a link, path is matched against the new name.
  std::string op;
  std::string path;
  int error = 0;
  int times = -1;
  // With skip 2 and times 1, the first two matching calls go through, the third is refused and
  // later ones go through again.
  int skip = 0;
};

class TestFileSystem : public update::InstallFileSystem {
 public:
  // Lines read "<op> <path>", "rename <from> -> <to>" or "checkpoint <point>:<index>", with
  // "refused " in front of a refused operation. Status queries are not logged. A line is written
  // before the real call, so it shows an attempt, not a success.
  std::vector<std::string> log;
  std::vector<Fault> faults;
  std::string crash_point;  // "<point>:<index>": _exit(86) there

  int status(const std::string& path, struct stat& st) override {
    if (const int* e = fault("status", path)) {
      // Error 0 pretends that a plain file with mode 0644 exists at path, whatever the disk holds.
      if (*e != 0) return *e;
      st = {};
      st.st_mode = S_IFREG | 0644;
      return 0;
    }
    return InstallFileSystem::status(path, st);
  }
  int make_directory(const std::string& path, mode_t mode) override {
    return step("mkdir", path, [&] { return InstallFileSystem::make_directory(path, mode); });
  }
  int open_new(const std::string& path, mode_t mode, int& fd) override {
    const int e = step("open_new", path, [&] { return InstallFileSystem::open_new(path, mode, fd); });
    if (e == 0) paths_[fd] = path;
    return e;
  }
  int open_read(const std::string& path, int& fd) override {
    const int e = step("open_read", path, [&] { return InstallFileSystem::open_read(path, fd); });
    if (e == 0) paths_[fd] = path;
    return e;
  }
  int write(int fd, const char* data, std::size_t size, const std::string& path) override {
    return step("write", path, [&] { return InstallFileSystem::write(fd, data, size, path); });
  }
  int sync_file(int fd, const std::string& path) override {
    return step("sync_file", path, [&] { return InstallFileSystem::sync_file(fd, path); });
  }
  int sync_directory(const std::string& path) override {
    return step("sync_dir", path, [&] { return InstallFileSystem::sync_directory(path); });
  }
  int rename(const std::string& from, const std::string& to) override {
    // Does not go through step(), because the log line names both paths while the fault is matched
    // on the destination alone.
    if (const int* e = fault("rename", to)) {
      log.push_back("refused rename " + from + " -> " + to);
      return *e;
    }
    log.push_back("rename " + from + " -> " + to);
    return InstallFileSystem::rename(from, to);
  }
  int link(const std::string& existing, const std::string& new_name) override {
    return step("link", new_name, [&] { return InstallFileSystem::link(existing, new_name); });
  }
  int sync_file_system(const std::string& path) override {
    return step("syncfs", path, [&] { return InstallFileSystem::sync_file_system(path); });
  }
  int remove_file(const std::string& path) override {
    return step("remove", path, [&] { return InstallFileSystem::remove_file(path); });
  }
  void checkpoint(const char* point, std::size_t index) override {
    const std::string here = std::string(point) + ":" + std::to_string(index);
    log.push_back("checkpoint " + here);
    // _exit runs no destructors and no cleanup handlers, so the code under test gets no chance to
    // tidy up, just as in a crash.
    if (!crash_point.empty() && here == crash_point) ::_exit(86);
  }

  // Index of the first log line that starts with `prefix`, or -1.
  int first(const std::string& line) const {
    // The whole log line has to equal `line`; first_prefix() is the one that matches a beginning.
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == line) return static_cast<int>(i);
    }
    return -1;
  }
  int last(const std::string& line) const {
    // Testing before decrementing lets the unsigned index count down to 0 and stop: three lines
    // visit 2, 1, 0, and an empty log visits none.
    for (std::size_t i = log.size(); i-- > 0;) {
      if (log[i] == line) return static_cast<int>(i);
    }
    return -1;
  }
  int first_prefix(const std::string& prefix) const {
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  // The way through for most operations: the real call is made only when no fault answers, so a
  // refused operation leaves the disk untouched.
  template <typename Real>
  int step(const char* op, const std::string& path, Real real) {
    if (const int* e = fault(op, path)) {
      log.push_back(std::string("refused ") + op + " " + path);
      return *e;
    }
    log.push_back(std::string(op) + " " + path);
    return real();
  }
  // Returns a pointer so that "no fault" (null) differs from a fault with error 0, which status()
  // gives a meaning. The first rule in the list that matches and is ready wins.
  const int* fault(const std::string& op, const std::string& path) {
    for (Fault& f : faults) {
      // A rule counted down to 0 is spent and is passed over from then on; -1 never reaches 0.
      if (f.op != op || f.times == 0) continue;
      const bool prefix = !f.path.empty() && f.path.back() == '*';
      // "/a/lib*" matches whatever starts with "/a/lib", and "*" alone matches every path. Without
      // the star the path has to be equal.
      const bool match = prefix ? path.rfind(f.path.substr(0, f.path.size() - 1), 0) == 0 : path == f.path;
      if (!match) continue;
      if (f.skip > 0) {
        // A rule still skipping lets the search go on, so a later rule for the same path can
        // refuse this very call.
        --f.skip;
        continue;
      }
      if (f.times > 0) --f.times;
      return &f.error;
    }
    return nullptr;
  }
  std::map<int, std::string> paths_;
};

// A process table with nobody in it: the apply's lock step passes at once.
class EmptyTable final : public ProcessTable {
 public:
  ProcessScan scan(const std::vector<FileIdentity>&) override {
    ProcessScan s;
    s.ok = true;
    return s;
  }
};

inline void put(const fs::path& path, const std::string& bytes, unsigned mode) {
  test::write_text(path, bytes);
  // Sets the exact mode after writing, so the umask of the test run has no influence on the
  // snapshots.
  fs::permissions(path, fs::perms(mode));
}

class StagedApply : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("apply");
    target_ = root_ / "install";
    payload_ = root_ / "stage" / "payload";
    fs::create_directories(payload_);
    reset_target();
    put(payload_ / "zelvo_gui", "new gui, longer", 0755);
    // Several payload modes differ from the installed ones (0700 against 0755 here, 0640 against
    // 0600 for data/a.txt), so a comparison shows whether the mode came along with the contents.
    put(payload_ / "zelvo_updater", "new updater", 0700);
    put(payload_ / "lib" / "libcore.so", "new core", 0755);
    put(payload_ / "data" / "a.txt", "new data", 0640);
    put(payload_ / "readme.txt", "new readme", 0644);
    // Taken once, before any apply. Tests that call reset_target() later still compare with it, so
    // that method has to produce the same tree each time.
    old_ = snapshot(target_);
    seam_.fs = &fs_;
    seam_.running_updater_path = "-";
    // Records the requested wait instead of sleeping, so waits cost no time and tests can read
    // them from sleeps_.
    seam_.sleep = [this](std::chrono::milliseconds ms) { sleeps_.push_back(ms); };
    seam_.close.table = &table_;
  }

  // The old installation, afresh.
  void reset_target() {
    // Removes the whole folder, and with it the journal and backups that a crashed apply kept
    // inside it.
    fs::remove_all(target_);
    fs::create_directories(target_);
    put(target_ / "zelvo_gui", "old gui", 0755);
    put(target_ / "zelvo_updater", "old updater", 0755);
    put(target_ / "lib" / "libcore.so", "old core", 0644);
    put(target_ / "data" / "a.txt", "old data", 0600);
    put(target_ / "readme.txt", "old readme", 0644);
  }

  // The payload's files in the order the apply walks them.
  std::vector<std::string> walk_order() const {
    std::vector<std::string> out;
    // Relies on the apply iterating the same folder in the same way, since the order is whatever
    // the file system gives. A position in this list is the file index used in crash points.
    for (auto it = fs::recursive_directory_iterator(payload_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) out.push_back(fs::relative(it->path(), payload_).generic_string());
    }
    return out;
  }
  std::string t(const std::string& relative) const { return (target_ / relative).string(); }
  std::string s(const std::string& relative) const { return (payload_ / relative).string(); }
  std::string backup(const std::string& relative) const {
    return (target_ / update::kInstallJournalDirName / update::kInstallBackupDirName / relative).string();
  }
  std::string journal() const {
    return (target_ / update::kInstallJournalDirName / update::kInstallJournalFileName).string();
  }
  // The installation as it should look once the payload is in.
  Tree expected_new() const {
    // Starts from the old tree and lets payload entries overwrite it, so an installed file that
    // the payload lacks is expected to stay.
    Tree tree = old_;
    for (const auto& [path, e] : snapshot(payload_)) tree[path] = e;
    return tree;
  }
  bool apply(std::string& error) {
    // Passing seam_ sends the apply through fs_, where the log, the faults and the crash point
    // take effect.
    return apply_staged_update(payload_.string(), target_.string(), 0, nullptr, false, &error, seam_);
  }

  fs::path root_, target_, payload_;
  Tree old_;
  TestFileSystem fs_;
  EmptyTable table_;
  // Holds pointers to fs_ and table_ and a callback on this fixture, so it must not be used beyond
  // the test's lifetime.
  ApplySeam seam_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace qor::updater::apply_test
