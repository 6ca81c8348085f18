// The output-base lock and the two probes the print-file writer relies on.
#include "platform/disk_space.h"
#include "platform/exclusive_file_lock.h"
#include "platform/process_liveness.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

// The error number is dropped here, so callers learn the outcome from status alone; the failure
// test calls try_acquire directly because it needs the errno value.
ExclusiveFileLock acquire(const fs::path& path, FileLockStatus& status) {
  int error = 0;
  return ExclusiveFileLock::try_acquire(path.string(), status, error);
}

TEST(ExclusiveFileLock, OneHolderAtATimeAndTheFileGoesWithIt) {
  const fs::path dir = test::make_temp_dir("lock");
  const fs::path path = dir / "job.qor_lock";
  FileLockStatus status = FileLockStatus::failed;
  {
    ExclusiveFileLock first = acquire(path, status);
    ASSERT_EQ(status, FileLockStatus::acquired);
    ASSERT_TRUE(first.held());
    // Open file description locks conflict even inside one process.
    const ExclusiveFileLock second = acquire(path, status);
    EXPECT_EQ(status, FileLockStatus::busy);
    EXPECT_FALSE(second.held());
    // After the move exactly one object answers for the lock. The file must still be there, so
    // giving up ownership is not the same as releasing.
    ExclusiveFileLock moved = std::move(first);
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(fs::exists(path));
  }
  // Leaving the scope destroyed the holder, and that alone must remove the file; nothing called
  // release().
  EXPECT_FALSE(fs::exists(path));

  // A lock file left by a holder that died is only a file: it locks again.
  std::ofstream(path) << "";
  ExclusiveFileLock again = acquire(path, status);
  EXPECT_EQ(status, FileLockStatus::acquired);
  again.release();
  EXPECT_FALSE(fs::exists(path));
}

TEST(ExclusiveFileLock, FailuresSayWhy) {
  const fs::path dir = test::make_temp_dir("lockfail");
  int error = 0;
  // Preset to the opposite of what is expected, so the check fails if the call never writes
  // status.
  FileLockStatus status = FileLockStatus::acquired;
  const auto missing = ExclusiveFileLock::try_acquire((dir / "no" / "x.qor_lock").string(), status, error);
  EXPECT_EQ(status, FileLockStatus::failed);
  EXPECT_EQ(error, ENOENT);
  // A link planted at the lock's name is not followed.
  fs::create_symlink(dir / "elsewhere", dir / "link.qor_lock");
  const auto linked = ExclusiveFileLock::try_acquire((dir / "link.qor_lock").string(), status, error);
  EXPECT_EQ(status, FileLockStatus::failed);
  EXPECT_EQ(error, ELOOP);
  // The link dangles. An open that creates files and follows links would have made "elsewhere", so
  // its absence shows that the link itself was refused.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(ProcessLiveness, OnlyAnEndedProcessIsGone) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid has already reaped the child. Before that it would be a zombie whose pid still exists.
  EXPECT_TRUE(process_is_gone(child));
  EXPECT_FALSE(process_is_gone(::getpid()));
  EXPECT_FALSE(process_is_gone(::getppid()));
  EXPECT_FALSE(process_is_gone(0));
  EXPECT_FALSE(process_is_gone(-1));
  // 2^40 does not fit a 32-bit pid_t and would narrow to 0, so the value has to be handled at its
  // full width.
  EXPECT_FALSE(process_is_gone(std::int64_t{1} << 40));
}

TEST(DiskSpace, FreeBytesOfAFolderOrNone) {
  const fs::path dir = test::make_temp_dir("space");
  const auto free_bytes = free_disk_bytes(dir.string());
  ASSERT_TRUE(free_bytes.has_value());
  EXPECT_GT(*free_bytes, 0u);
  // A folder that cannot be queried gives an empty optional, which callers can tell from a disk
  // with 0 bytes free.
  EXPECT_FALSE(free_disk_bytes((dir / "missing").string()).has_value());
}

}  // namespace
}  // namespace qor
