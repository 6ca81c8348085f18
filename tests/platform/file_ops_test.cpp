/*
 * Checks that an atomic write leaves either the whole new content at the target or the target as
 * it was, with no temp file behind. The tests work in real temp folders; where a failure must be
 * forced, a ScopedFileOpsSeam stands in for the rename and the sleep, so retries are counted
 * without waiting. BusySeam keeps those counters and has to outlive the guard that uses it.
 * Outcomes are read from FileOpResult (kind, errno value, start of the message) and then confirmed
 * on disk.
 */
#include "platform/file_ops.h"

#include "support/atomic_write_race.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

// directory_iterator gives no fixed order, so the result is compared directly only where at most
// one entry is expected.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Empty text counts as a failure, so two dots in a row in a temp name are caught as a missing
// number.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

TEST(AtomicWrite, WritesContentAndLeavesNoTempFile) {
  const fs::path dir = test::make_temp_dir("aw");
  const fs::path target = dir / "settings.json";
  // The three contents are plain text, nothing at all, and three bytes with a NUL in the middle;
  // the explicit length 3 keeps the string from ending at that NUL. From the second round on, the
  // target already exists and is replaced.
  for (const std::string& content : {std::string("first"), std::string(), std::string("x\0y", 3)}) {
    const FileOpResult r = atomic_write_file(target.string(), content);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.kind, FileOpErrorKind::none);
    EXPECT_EQ(r.win32_error, 0u);
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(r.target_path, target.string());
    // The result still names the temp path after success, although the rename has moved that file
    // away.
    EXPECT_FALSE(r.temp_path.empty());
    EXPECT_FALSE(fs::exists(r.temp_path));
    EXPECT_EQ(test::read_text(target), content);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"settings.json"});
  }
}

TEST(AtomicWrite, TempNameIsBesideTargetWithPidCountersAndAttempt) {
  const fs::path dir = test::make_temp_dir("aw");
  const fs::path target = dir / "state.json";
  std::string seen_from;
  // The name is visible only while the write is under way, so the seam notes it and then does the
  // real rename. A seam rename answers 0 for success or an errno value.
  ScopedFileOpsSeam seam({[&](const std::string& from, const std::string& to) {
                            seen_from = from;
                            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                          },
                          nullptr});
  ASSERT_TRUE(atomic_write_file(target.string(), "abc").ok);
  const fs::path temp(seen_from);
  EXPECT_EQ(temp.parent_path(), dir);
  const std::string name = temp.filename().string();
  const std::string prefix = "state.json.tmp.";
  // rfind with position 0 can match only at the start, so this is a "starts with" test; the other
  // message checks use the same form.
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  std::vector<std::string> parts;
  std::stringstream rest(name.substr(prefix.size()));
  for (std::string part; std::getline(rest, part, '.');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 5u) << name;  // pid, ms, counter, sequence, attempt
  for (const auto& p : parts) EXPECT_TRUE(all_digits(p)) << name;
  EXPECT_EQ(parts[0], std::to_string(getpid()));
  EXPECT_EQ(parts[4], "0");
}

TEST(AtomicWrite, MissingParentWithoutCreationIsInvalidPath) {
  const fs::path dir = test::make_temp_dir("aw");
  const fs::path target = dir / "no" / "such" / "file.json";
  // With the first option false the missing folders are not made, so the failure comes from
  // creating the temp file. That is why temp_path stays empty and win32_error carries ENOENT.
  const FileOpResult r = atomic_write_file(target.string(), "x", AtomicWriteOptions{false, true});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.kind, FileOpErrorKind::invalid_path);
  EXPECT_EQ(r.win32_error, static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(r.message.rfind("Cannot create unique temp file for atomic write: ", 0), 0u)
      << r.message;
  EXPECT_TRUE(r.temp_path.empty());
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(AtomicWrite, CreatesMissingParentsOrReportsWhyNot) {
  const fs::path dir = test::make_temp_dir("aw");
  ASSERT_TRUE(atomic_write_file((dir / "a" / "b" / "c.json").string(), "deep").ok);
  EXPECT_EQ(test::read_text(dir / "a" / "b" / "c.json"), "deep");

  test::write_text(dir / "plain", "file in the way");
  // "plain" is a regular file, so no folder can be made at that path. The failure must be reported
  // as the parent's, and the file in the way must keep its bytes.
  const FileOpResult r = atomic_write_file((dir / "plain" / "x.json").string(), "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.kind, FileOpErrorKind::parent_create_failed);
  EXPECT_EQ(r.message.rfind("Cannot create parent directory: ", 0), 0u) << r.message;
  EXPECT_EQ(test::read_text(dir / "plain"), "file in the way");
}

TEST(AtomicWrite, PathThatIsNotUtf8IsReportedNotThrown) {
  const fs::path dir = test::make_temp_dir("aw");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and not a continuation byte, so the name
  // is malformed.
  const std::string bad = (dir / "bad\xC3\x28.json").string();
  FileOpResult r;
  EXPECT_NO_THROW(r = atomic_write_file(bad, "x"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.kind, FileOpErrorKind::invalid_path);
  EXPECT_FALSE(r.message.empty());
  EXPECT_TRUE(entries(dir).empty());
  EXPECT_NO_THROW(r = atomic_replace_file(bad, (dir / "t").string()));
  EXPECT_EQ(r.kind, FileOpErrorKind::invalid_path);
}

TEST(AtomicWrite, ReplacedFileKeepsTargetPermissions) {
  const fs::path dir = test::make_temp_dir("aw");
  const fs::path target = dir / "secret.json";
  test::write_text(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // The rename puts a new file in the target's place, so mode 0600 survives only if it is carried
  // over to the temp file. Losing it could open a private file to other users.
  ASSERT_TRUE(atomic_write_file(target.string(), "new").ok);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Makes the first busy_times renames fail with the chosen error and lets later ones through to the
// real rename. Both lambdas capture this, so the object must be declared before the
// ScopedFileOpsSeam that holds them and is then destroyed after it.
struct BusySeam {
  int busy_times;  // -1: always
  int error = EBUSY;
  std::atomic<int> renames{0};
  std::atomic<int> sleeps{0};
  FileOpsSeam seam() {
    return {[this](const std::string& from, const std::string& to) {
              // Counts from 1: with busy_times 3, calls 1 to 3 return the error and call 4
              // renames.
              const int n = ++renames;
              if (busy_times < 0 || n <= busy_times) return error;
              return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            },
            [this](std::chrono::milliseconds d) {
              // Only the requested delay is checked and nothing sleeps, so 40 waits of 50 ms, two
              // seconds in all, cost no time here.
              EXPECT_EQ(d.count(), 50);
              ++sleeps;
            }};
  }
};

TEST(AtomicWrite, BusyTargetIsRetriedUntilItFrees) {
  const fs::path dir = test::make_temp_dir("aw");
  const fs::path target = dir / "t.json";
  BusySeam busy{3};
  ScopedFileOpsSeam guard(busy.seam());
  const FileOpResult r = atomic_write_file(target.string(), "after busy");
  EXPECT_TRUE(r.ok) << r.message;
  // Three refused renames and one that works make 4 calls, with a sleep after each refusal.
  EXPECT_EQ(busy.renames, 4);
  EXPECT_EQ(busy.sleeps, 3);
  EXPECT_EQ(test::read_text(target), "after busy");
}

TEST(AtomicWrite, TargetThatStaysBusyFailsAfter41AttemptsUntouched) {
  const fs::path dir = test::make_temp_dir("aw");
  const fs::path target = dir / "t.json";
  test::write_text(target, "old");
  struct Case {
    int error;
    FileOpErrorKind kind;
  };
  // Both errors are retried the same way but keep their own kind in the result, so a caller can
  // tell a target in use from a forbidden one.
  for (const Case c : {Case{EBUSY, FileOpErrorKind::busy},
                       Case{EACCES, FileOpErrorKind::permission_denied}}) {
    BusySeam busy{-1, c.error};
    ScopedFileOpsSeam guard(busy.seam());
    const FileOpResult r = atomic_write_file(target.string(), "new");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.win32_error, static_cast<std::uint32_t>(c.error));
    EXPECT_EQ(r.message.rfind("Cannot atomically replace file: ", 0), 0u);
    // The first try plus 40 retries. There is no sleep after the last try, hence 40 sleeps for 41
    // renames.
    EXPECT_EQ(busy.renames, 41);
    EXPECT_EQ(busy.sleeps, 40);
    EXPECT_EQ(test::read_text(target), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"t.json"});
  }
}

TEST(AtomicWrite, OtherReplaceErrorsAreNotRetried) {
  const fs::path dir = test::make_temp_dir("aw");
  // EXDEV means source and target are on different file systems, which waiting cannot cure, so one
  // rename must be enough to give up. The temp file is still cleaned away.
  BusySeam busy{-1, EXDEV};
  ScopedFileOpsSeam guard(busy.seam());
  const FileOpResult r = atomic_write_file((dir / "t.json").string(), "new");
  EXPECT_EQ(r.kind, FileOpErrorKind::replace_failed);
  EXPECT_EQ(busy.renames, 1);
  EXPECT_TRUE(entries(dir).empty());
}

TEST(AtomicReplace, LeavesTempFileOnFailure) {
  const fs::path dir = test::make_temp_dir("ar");
  test::write_text(dir / "tmp", "payload");
  fs::create_directories(dir / "target" / "child");  // a non-empty folder cannot be replaced
  const FileOpResult r = atomic_replace_file((dir / "tmp").string(), (dir / "target").string());
  EXPECT_FALSE(r.ok);
  // Unlike atomic_write_file, the replace did not create this temp file, so on failure it leaves
  // the file to the caller. The second replace below uses the same file again.
  EXPECT_EQ(r.temp_path, (dir / "tmp").string());
  EXPECT_TRUE(fs::exists(dir / "tmp"));

  const FileOpResult ok = atomic_replace_file((dir / "tmp").string(), (dir / "file").string());
  EXPECT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(test::read_text(dir / "file"), "payload");
}

TEST(AtomicWrite, ErrorNames) {
  // Ties each number to its name, so reordering the enumerators breaks the test. Values outside
  // the list, such as 99 and -1, must give "unknown" and not read past a table.
  const std::pair<int, const char*> names[] = {
      {0, "none"},           {1, "invalid_path"},         {2, "parent_create_failed"},
      {3, "temp_create_failed"}, {4, "write_failed"},     {5, "flush_failed"},
      {6, "close_failed"},   {7, "replace_failed"},       {8, "permission_denied"},
      {9, "disk_full"},      {10, "busy"},                {11, "exception"},
      {12, "unknown"},       {99, "unknown"},             {-1, "unknown"}};
  for (const auto& [value, name] : names) {
    EXPECT_STREQ(file_op_error_name(static_cast<FileOpErrorKind>(value)), name) << value;
  }
}

// Readers racing two writers must only ever see one writer's whole content.
// The full-size race (500 writes of 1 MiB each) runs with the slow tests.
TEST(AtomicWrite, ConcurrentWritersNeverExposeAPartialFile) {
  const fs::path dir = test::make_temp_dir("aw");
  const test::AtomicWriteRace race = test::run_atomic_write_race(dir / "race.bin", 50, 256 * 1024);
  EXPECT_EQ(race.failures, 0);
  EXPECT_EQ(race.torn, 0) << "of " << race.reads << " reads";
  // Without at least one read, zero torn reads would prove nothing.
  EXPECT_GT(race.reads, 0);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"race.bin"});
}

}  // namespace
}  // namespace qor
