/*
 * Drives the logger against real files in temporary directories: opening with a banner, daily
 * names, rotation by size, and the in-memory ring that serves the recent tail. The fixture gives
 * each test its own logger with a fake clock, so lines and file names can be compared exactly. Two
 * further tests fork a child process, to show that lines survive an exit with busy threads and a
 * SIGKILL. The last one works on the file stream below the logger and its handling of write
 * errors.
 */
#include "core/log_file_posix.h"
#include "core/logger.h"
#include "core/text_encoding.h"

#include "core/log_test_util.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::CollectedLines;
using test::FakeLogClock;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shared by the tests that need fixed times; the clock value is static, so SetUp resets it before
// each test.
class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeLogClock::now_value = test::local_time_point(2026, 3, 14, 14, 3, 7);
    logger.set_clock(&FakeLogClock::now);
    logger.add_sink(collected.sink());
    dir = test::make_temp_dir("logs");
  }

  // The banner starts with an empty line and carries the full date, while ordinary lines have only
  // the time. Tests that move the clock pass their own time.
  std::string banner(const fs::path& file, const char* when = "2026-03-14 14:03:07") {
    return std::string("\n") + when + " [INFO ] ===== logging started: " + file.string() + " =====\n";
  }

  Logger logger;
  CollectedLines collected;
  fs::path dir;
};

TEST_F(LogFilesTest, OpensTheDailyFileWithBanner) {
  const fs::path sub = dir / "a" / "b";
  // Neither "a" nor "b" exists yet, so opening has to create the whole chain of folders.
  ASSERT_TRUE(logger.open_log_directory(sub.string(), "zelvo_gui"));
  const fs::path file = sub / "zelvo_gui_20260314.log";
  EXPECT_EQ(logger.current_log_path(), file.string());
  EXPECT_EQ(read_file(file), banner(file));

  logger.write(LogLevel::info, "written at once");
  EXPECT_EQ(read_file(file), banner(file) + "14:03:07 [INFO ] written at once\n");
  logger.write_category(LogCategory::diagnostics, LogLevel::info, "flushed");
  EXPECT_EQ(read_file(file),
            banner(file) + "14:03:07 [INFO ] written at once\n14:03:07 [INFO ] [diagnostics] flushed\n");
  // The banner goes to the file only.
  EXPECT_EQ(collected.texts().size(), 2u);
  // Zero asks for the whole ring rather than for no lines.
  EXPECT_EQ(logger.recent_log_tail(0).size(), 2u);

  // Reopening appends an empty line and a new banner.
  ASSERT_TRUE(logger.open_log_directory(sub.string(), "zelvo_gui"));
  logger.write(LogLevel::warn, "again");
  EXPECT_EQ(read_file(file), banner(file) + "14:03:07 [INFO ] written at once\n" +
                                 "14:03:07 [INFO ] [diagnostics] flushed\n" + banner(file) + "14:03:07 [WARN ] again\n");
}

TEST_F(LogFilesTest, EveryLineIsInTheFileAsSoonAsItIsLogged) {
  // Another reader sees each line while the logger is alive, whatever its
  // level or category, without a flush or an exit.
  for (const LogCategory category :
       {LogCategory::general, LogCategory::updater, LogCategory::reserved, LogCategory::diagnostics}) {
    // The body is a lambda called on the spot, so a failed ASSERT leaves only this combination and
    // the loop goes on to the next.
    for (const int level : {1, 2, 3, 7}) [&] {
      SCOPED_TRACE(testing::Message() << static_cast<int>(category) << "/" << level);
      ASSERT_TRUE(logger.open_log_directory(test::make_temp_dir("flush").string(), "f"));
      logger.write_category(category, static_cast<LogLevel>(level), "probe");
      EXPECT_NE(read_file(logger.current_log_path()).find("probe\n"), std::string::npos);
    }();
  }
}

TEST_F(LogFilesTest, StemIsMadeSafe) {
  struct Case {
    const char* stem;
    const char* prefix;
  };
  // Letters, dots and hyphens stay and other bytes become underscores, one for each byte: an
  // accented letter of two bytes gives two. The slash is replaced as well, so "../up" cannot lead
  // out of the directory. An empty stem falls back to "zelvo".
  for (const Case& c : {Case{"a b!c.d-e", "a_b_c.d-e_"}, Case{"", "zelvo_"}, Case{"\xC3\xA9t\xC3\xA9", "__t___"},
                        Case{"../up", ".._up_"}}) [&] {
    SCOPED_TRACE(c.stem);
    ASSERT_TRUE(logger.open_log_directory(dir.string(), c.stem));
    EXPECT_EQ(logger.current_log_path(), (dir / (std::string(c.prefix) + "20260314.log")).string());
  }();
}

TEST_F(LogFilesTest, EmptyDirectoryChangesNothing) {
  ASSERT_TRUE(logger.open_log_directory(dir.string(), "keep"));
  const std::string path = logger.current_log_path();
  // The refusal must leave the open file in place, not close it first and then fail.
  EXPECT_FALSE(logger.open_log_directory("", "other"));
  EXPECT_EQ(logger.current_log_path(), path);
  logger.write(LogLevel::warn, "still here");
  EXPECT_NE(read_file(path).find("still here"), std::string::npos);
}

TEST_F(LogFilesTest, UncreatableDirectoryKeepsLinesInMemory) {
  // A regular file stands where a parent folder is needed, so the directory cannot be created even
  // by a privileged user.
  std::ofstream(dir / "plain_file") << "x";
  EXPECT_FALSE(logger.open_log_directory((dir / "plain_file" / "logs").string(), "zelvo_gui"));
  EXPECT_EQ(logger.current_log_path(), "");
  logger.write(LogLevel::error, "kept");
  logger.write(LogLevel::error, "kept too");
  EXPECT_EQ(logger.recent_log_tail(0).size(), 2u);
  EXPECT_EQ(collected.texts().size(), 2u);
  EXPECT_EQ(logger.current_log_path(), "");
}

TEST_F(LogFilesTest, FailedOpenIsRetriedWithTheNextLine) {
  const fs::path sub = dir / "later";
  std::ofstream(dir / "later") << "x";  // a file where the folder should be
  EXPECT_FALSE(logger.open_log_directory(sub.string(), "zelvo"));
  logger.write(LogLevel::warn, "lost for the file");
  // With the blocking file gone, the next line makes the logger create the folder and open its
  // file. The line written before is not replayed into it, as the exact comparison below shows.
  fs::remove(sub);
  logger.write(LogLevel::warn, "after");
  const fs::path file = sub / "zelvo_20260314.log";
  EXPECT_EQ(logger.current_log_path(), file.string());
  EXPECT_EQ(read_file(file), banner(file) + "14:03:07 [WARN ] after\n");
}

TEST_F(LogFilesTest, NewFileAfterMidnight) {
  FakeLogClock::now_value = test::local_time_point(2026, 3, 14, 23, 59, 59);
  ASSERT_TRUE(logger.open_log_directory(dir.string(), "day"));
  logger.write(LogLevel::info, "late");
  // One second later the date differs, so the next line must close the old file and open one with
  // its own banner.
  FakeLogClock::now_value = test::local_time_point(2026, 3, 15, 0, 0, 0);
  logger.write(LogLevel::warn, "early");
  logger.flush();
  const fs::path first = dir / "day_20260314.log";
  const fs::path second = dir / "day_20260315.log";
  EXPECT_EQ(read_file(first), banner(first, "2026-03-14 23:59:59") + "23:59:59 [INFO ] late\n");
  EXPECT_EQ(read_file(second), banner(second, "2026-03-15 00:00:00") + "00:00:00 [WARN ] early\n");
  EXPECT_EQ(logger.current_log_path(), second.string());
}

TEST_F(LogFilesTest, RotatesAtOpenFromTheThreshold) {
  const fs::path file = dir / "zelvo_gui_20260314.log";
  auto copy = [&](int n) { return fs::path(file.string() + "." + std::to_string(n)); };

  // One byte short: appended to.
  std::ofstream(file).close();
  // Extending the file by resizing gives it the wanted length without writing 50 MB of text.
  fs::resize_file(file, 52'428'799);
  ASSERT_TRUE(logger.open_log_directory(dir.string(), "zelvo_gui"));
  EXPECT_FALSE(fs::exists(copy(1)));
  EXPECT_EQ(fs::file_size(file), 52'428'799 + banner(file).size());

  // Copies 1 and 3, no 2: 3 -> 4, 1 -> 2, the file -> 1.
  fs::resize_file(file, 52'428'800);
  // The file now has exactly 52,428,800 bytes, which is already enough to rotate; the gap at copy
  // 2 shows that the shift moves whatever copies exist.
  std::ofstream(copy(1)) << "one";
  std::ofstream(copy(3)) << "three";
  ASSERT_TRUE(logger.open_log_directory(dir.string(), "zelvo_gui"));
  EXPECT_EQ(fs::file_size(copy(1)), 52'428'800u);
  EXPECT_EQ(read_file(copy(2)), "one");
  EXPECT_FALSE(fs::exists(copy(3)));
  EXPECT_EQ(read_file(copy(4)), "three");
  EXPECT_EQ(read_file(file), banner(file));

  // With all five copies the oldest is dropped.
  std::ofstream(copy(3)) << "3";
  // Before this rotation copies 1 to 5 are the 52,428,800-byte file, "one", "3", "three" and "5".
  // Each moves up one place, "5" is lost, and the 60,000,000-byte file becomes copy 1.
  std::ofstream(copy(5)) << "5";
  fs::resize_file(file, 60'000'000);
  // Called directly, rotation only renames; the fresh file with its banner comes from opening the
  // log.
  rotate_log_file_if_large(file.string());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_file(copy(5)), "three");
  EXPECT_EQ(read_file(copy(4)), "3");
  EXPECT_EQ(read_file(copy(3)), "one");
  EXPECT_EQ(fs::file_size(copy(2)), 52'428'800u);
  EXPECT_EQ(fs::file_size(copy(1)), 60'000'000u);

  rotate_log_file_if_large((dir / "missing.log").string());  // no file: nothing happens
}

TEST_F(LogFilesTest, DescriptorIsCloseOnExec) {
  ASSERT_TRUE(logger.open_log_directory(dir.string(), "cloexec"));
  const std::string path = logger.current_log_path();
  int found = 0;
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (dirent* e = readdir(fds)) {
    std::error_code ec;
    const auto target = fs::read_symlink(fs::path("/proc/self/fd") / e->d_name, ec);
    // The entries "." and ".." are not links, so reading them sets the error code and skips them
    // before std::stoi sees the name.
    if (ec || target != path) continue;
    ++found;
    // Without this flag a program started through exec would inherit the open log file.
    EXPECT_TRUE(fcntl(std::stoi(e->d_name), F_GETFD) & FD_CLOEXEC);
  }
  closedir(fds);
  EXPECT_EQ(found, 1);
}

TEST_F(LogFilesTest, RingCutsLongLinesOnCharacterBoundaries) {
  const std::string prefix = "14:03:07 [INFO ] ";
  // The 17-byte prefix counts towards the length, so the whole line has exactly 70,000 bytes.
  logger.write(LogLevel::info, std::string(70'000 - prefix.size(), 'x'));
  ASSERT_EQ(collected.texts().size(), 1u);
  EXPECT_EQ(collected.texts()[0].size(), 70'000u);  // sinks get the whole line
  auto tail = logger.recent_log_tail(0);
  ASSERT_EQ(tail.size(), 1u);
  // The limit covers the text that is kept; the 15 bytes of the marker come on top.
  EXPECT_EQ(tail[0].size(), 65'536u + 15u);
  EXPECT_EQ(tail[0].substr(65'536), "... [truncated]");
  EXPECT_EQ(tail[0].substr(0, 65'536), collected.texts()[0].substr(0, 65'536));

  // Two-byte letters after an odd-length prefix put byte 65,536 inside a letter.
  std::string cyrillic;
  // After 17 prefix bytes each letter starts at an odd offset, so a cut at 65,536 would keep the
  // first half of the letter at 65,535. The cut steps back one byte to leave that letter out.
  for (int i = 0; i < 40'000; ++i) cyrillic += "\xD0\x96";
  logger.write(LogLevel::info, cyrillic);
  tail = logger.recent_log_tail(1);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].size(), 65'535u + 15u);
  EXPECT_TRUE(is_valid_utf8(tail[0]));
}

TEST_F(LogFilesTest, RingIsBoundedByLinesAndBytes) {
  for (int i = 0; i < 5001; ++i) logger.write(LogLevel::info, i);
  auto tail = logger.recent_log_tail(0);
  ASSERT_EQ(tail.size(), 5000u);
  EXPECT_EQ(tail.front(), "14:03:07 [INFO ] 1");
  EXPECT_EQ(tail.back(), "14:03:07 [INFO ] 5000");
  tail = logger.recent_log_tail(4000);
  ASSERT_EQ(tail.size(), 4000u);
  EXPECT_EQ(tail.front(), "14:03:07 [INFO ] 1001");
  EXPECT_EQ(logger.recent_log_tail(9000).size(), 5000u);

  Logger big;
  big.add_sink([](LogLevel, const std::string&) {});
  // Each line comes to 60,000 bytes. The 69 lines kept hold 4,140,000 bytes and are far fewer than
  // 5000, so here the byte limit is what drops the older ones.
  const std::string body(60'000 - 17, 'y');
  for (int i = 0; i < 100; ++i) big.write(LogLevel::info, body);
  EXPECT_EQ(big.recent_log_tail(0).size(), 69u);
  EXPECT_TRUE(Logger().recent_log_tail(0).empty());
}

TEST_F(LogFilesTest, ConcurrentLinesReachTheFileWhole) {
  ASSERT_TRUE(logger.open_log_directory(dir.string(), "threads"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is copied because the loop changes it; the references are fine since the
    // threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) logger.write(LogLevel::info, "thread ", t, " line ", i, " ", std::string(200, 'z'));
    });
  }
  for (auto& th : threads) th.join();
  logger.flush();
  std::istringstream in(read_file(logger.current_log_path()));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    // The banner and the empty line before it are not among the 6 x 300 = 1800 lines counted.
    if (line.empty() || line.find("logging started") != std::string::npos) continue;
    ++lines;
    EXPECT_EQ(line.size(), 17u + line.substr(17).size());
    // If two threads' lines were mixed, some line would not end in its own 200 letters.
    EXPECT_EQ(line.substr(line.size() - 200), std::string(200, 'z'));
  }
  EXPECT_EQ(lines, 1800);
}

TEST(LoggerExit, FileIsFlushedAtExitWhileOtherThreadsLog) {
  // The default death-test style forks, so the child writes where the parent reads.
  const fs::path dir = test::make_temp_dir("exit");
  // The block runs in the forked child, and std::exit has to finish with code 0 while the detached
  // threads are still inside the logger.
  EXPECT_EXIT(
      {
        Logger& logger = Logger::instance();
        logger.add_sink([](LogLevel, const std::string&) {});
        logger.open_log_directory(dir.string(), "exit");
        Logger::info("written before exit");
        for (int t = 0; t < 3; ++t) {
          std::thread([] {
            for (;;) Logger::info("still logging");
          }).detach();
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  bool found = false;
  // The child uses the real date in the file name, so the parent searches the directory instead of
  // building the name.
  for (const auto& e : fs::directory_iterator(dir)) {
    found = found || read_file(e.path()).find("[INFO ] written before exit\n") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST(LoggerKill, LinesLoggedBeforeSigkillAreInTheFile) {
  // A child logs a run's worth of ordinary lines, says so through a pipe and
  // waits; the parent reads the file while the child is alive, then kills it
  // with SIGKILL and reads again: nothing may wait for an exit.
  const fs::path dir = test::make_temp_dir("kill");
  // The child reports through ready; nothing is ever written to hold, which only keeps the child
  // waiting.
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    Logger logger;
    logger.add_sink([](LogLevel, const std::string&) {});
    // _exit skips exit handlers and destructors, so no flush at exit can help the lines into the
    // file. The codes 3 and 4 tell the two failures apart.
    if (!logger.open_log_directory(dir.string(), "zelvo_gui")) ::_exit(3);
    for (int i = 0; i < 104; ++i) logger.write(LogLevel::info, "hot folder line ", i);
    const char byte = 'r';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    char unused;
    // This blocks while the parent holds its write end, and returns 0 if the parent ends early, so
    // the child does not stay behind.
    while (::read(hold[0], &unused, 1) != 0) {
    }
    ::_exit(0);  // never reached: the parent kills the child first
  }
  ::close(ready[1]);
  ::close(hold[0]);
  // The wait is limited to a minute. If the child fails early, its end of the pipe closes, poll
  // returns at once and the read below gets 0 bytes instead of 1.
  pollfd waiting{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 60'000), 1) << "the child never logged its lines";
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  auto logged_lines = [&] {
    int count = 0;
    // Adding up all files keeps the count right if the date changes during the run.
    for (const auto& e : fs::directory_iterator(dir)) {
      std::istringstream in(read_file(e.path()));
      std::string line;
      while (std::getline(in, line)) count += line.find("[INFO ] hot folder line ") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(logged_lines(), 104);  // the child is alive and has not flushed

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting for the child makes sure it is gone before the second count and leaves no zombie
  // process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(logged_lines(), 104);
  ::close(ready[0]);
  ::close(hold[1]);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// /dev/full can be opened, but writes to it fail for lack of space. The error therefore appears
// only when the buffer is written out, not when a line is appended.
TEST(LogFileStream, WriteErrorMakesItUnusable) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  log_detail::LogFileStream stream;
  ASSERT_TRUE(stream.open("/dev/full"));
  EXPECT_TRUE(stream.usable());
  stream.append("line\n");
  EXPECT_TRUE(stream.usable());  // still buffered
  stream.flush();
  EXPECT_FALSE(stream.usable());
  // The same object is reused to show that an earlier failure does not stick after a new open.
  ASSERT_TRUE(stream.open("/dev/null"));  // reopening starts clean
  stream.append(std::string(100'000, 'x'));
  stream.flush();
  EXPECT_TRUE(stream.usable());
}

}  // namespace
}  // namespace qor
