/*
 * Checks the hash, nonce, file readiness, file time and clock helpers against fixed values, real
 * files and other processes. For readiness a forked child holds a file open while the parent
 * probes it, with two pipes keeping the order. File times are set with utimensat, so the expected
 * numbers are exact.
 */
#include "platform/crypto.h"
#include "platform/file_probe.h"

#include "core/unix_time.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

TEST(Sha256, StandardVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room for the padding in one 64-byte block, so a second block is
  // needed; the million letters below run through many blocks.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The explicit length is needed, since a plain literal would end at the zero byte and hash as
  // empty.
  EXPECT_EQ(sha256_hex(std::string("\0", 1)).size(), 64u);
}

TEST(Nonce, ThirtyTwoLowerHexAndFresh) {
  const std::string a = random_hex_nonce();
  const std::string b = random_hex_nonce();
  for (const auto& n : {a, b}) {
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
  }
  // Two draws of 128 random bits practically never agree, so equality would point to a fixed
  // source.
  EXPECT_NE(a, b);
}

// A child process that opens `path` with `flags`, says so through a pipe and
// keeps the file open until the parent closes its end of a second pipe.
class HolderProcess {
 public:
  HolderProcess(const std::string& path, int flags) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    // The child closes the ends it does not use. If it kept the write end of release, its own read
    // below would never see the end of the pipe.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), flags);
      const char ok = fd >= 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      // Blocks until the parent closes its end, when read returns 0.
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    // Waits for the child's answer, so the file is already open when the constructor returns. If
    // the child dies first, read returns 0 and started_ stays false.
    started_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~HolderProcess() {
    // Closing comes first because it lets the child leave its read; waiting first would never end.
    // After waitpid the child's descriptor is gone as well.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }

 private:
  // The -1 values let the destructor skip both steps when the constructor gave up early.
  pid_t pid_ = -1;
  int release_ = -1;
  bool started_ = false;
};

TEST(ReadProbe, MissingDirectoryAndEmptyAreNotReadable) {
  const fs::path dir = test::make_temp_dir("probe");
  EXPECT_FALSE(probe_file_readable_exclusive(""));
  EXPECT_FALSE(probe_file_readable_exclusive((dir / "missing").string()));
  EXPECT_FALSE(probe_file_readable_exclusive(dir.string()));
  std::ofstream(dir / "ok.png") << "data";
  EXPECT_TRUE(probe_file_readable_exclusive((dir / "ok.png").string()));
  EXPECT_TRUE(file_probe_detail::nobody_writes_by_proc_scan((dir / "ok.png").string()));
}

TEST(ReadProbe, WriterInAnotherProcessMakesTheFileNotReady) {
  const fs::path dir = test::make_temp_dir("probe");
  const std::string path = (dir / "copying.tif").string();
  std::ofstream(path) << "partial";
  {
    // The child writes nothing: merely holding the file open for writing must make it not ready.
    HolderProcess writer(path, O_WRONLY | O_APPEND);
    ASSERT_TRUE(writer.started());
    EXPECT_FALSE(probe_file_readable_exclusive(path));
    EXPECT_FALSE(file_probe_detail::nobody_writes_by_proc_scan(path));
  }
  {
    HolderProcess reader(path, O_RDONLY);
    ASSERT_TRUE(reader.started());
    EXPECT_TRUE(probe_file_readable_exclusive(path));
    EXPECT_TRUE(file_probe_detail::nobody_writes_by_proc_scan(path));
  }
  EXPECT_TRUE(probe_file_readable_exclusive(path));
}

TEST(FileMtime, SecondsErrorsAndTimesBefore1970) {
  const fs::path dir = test::make_temp_dir("mtime");
  std::uint64_t seconds = 99;
  std::error_code ec;
  EXPECT_FALSE(file_mtime_unix_seconds(dir / "missing", seconds, &ec));
  // A failure resets the output to 0, so the earlier 99 must not survive.
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(ec.value(), ENOENT);
  EXPECT_EQ(file_mtime_seconds(dir / "missing"), 0u);

  const fs::path f = dir / "f";
  std::ofstream(f) << "x";
  // The first entry is the access time, the second the modification time. The fraction must be cut
  // off, as rounding would give 1700000001.
  struct timespec times[2] = {{1000, 0}, {1700000000, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_TRUE(file_mtime_unix_seconds(f, seconds, &ec));
  EXPECT_EQ(seconds, 1700000000u);
  EXPECT_FALSE(ec);
  EXPECT_EQ(file_mtime_seconds(f), 1700000000u);
  std::uint64_t nanoseconds = 0;
  EXPECT_TRUE(file_mtime_unix_nanoseconds(f, nanoseconds, &ec));
  EXPECT_EQ(nanoseconds, 1700000000999999999u);

  // One day before 1970 does not fit an unsigned count. It is reported as 0 with success, where a
  // plain cast would give a huge number.
  times[1] = {-86400, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  seconds = 5;
  EXPECT_TRUE(file_mtime_unix_seconds(f, seconds));
  EXPECT_EQ(seconds, 0u);
  EXPECT_TRUE(file_mtime_unix_nanoseconds(f, nanoseconds));
  EXPECT_EQ(nanoseconds, 0u);
  EXPECT_FALSE(file_mtime_unix_nanoseconds(dir / "missing", nanoseconds, &ec));
  EXPECT_EQ(ec.value(), ENOENT);
}

TEST(FileMtime, SizeAndFileTimeTicksFollowLinks) {
  const fs::path dir = test::make_temp_dir("ticks");
  const fs::path f = dir / "f";
  std::ofstream(f) << "abcde";
  const struct timespec times[2] = {{0, 0}, {1, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  fs::create_symlink(f, dir / "link");
  // Through the link, size and time must be those of the target.
  for (const fs::path& p : {f, dir / "link"}) {
    std::uint64_t size = 0;
    std::int64_t ticks = 0;
    ASSERT_TRUE(file_size_and_write_time(p.string(), size, ticks)) << p;
    EXPECT_EQ(size, 5u);
    // Ticks are 100 nanoseconds counted from 1601: 1970 lies at 116444736000000000, and 1.5
    // seconds add 15000000.
    EXPECT_EQ(ticks, 116444736015000000);
  }
  std::uint64_t size = 7;
  std::int64_t ticks = 9;
  EXPECT_FALSE(file_size_and_write_time((dir / "no_such_folder" / "f").string(), size, ticks));
  EXPECT_FALSE(file_size_and_write_time("", size, ticks));
  // Unlike the seconds function, this one leaves its outputs untouched on failure.
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(ticks, 9);
}

TEST(UnixTime, MatchesTheSystemClock) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t now = current_unix_seconds();
  EXPECT_GE(now, before);
  // Allows for the clock passing into the next second between the two readings.
  EXPECT_LE(now, before + 1);
}

}  // namespace
}  // namespace qor
