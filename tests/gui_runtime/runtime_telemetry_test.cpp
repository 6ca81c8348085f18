/*
 * Checks the runtime trace log by appending lines and reading the file back: where it lies, how a
 * line looks, that failures stay silent and that parallel writers do not tear lines. The fixture
 * points ZELVO_CONFIG_HOME at a temporary folder before each test and works out the expected path
 * itself, so the path function is compared with an independent answer. The helpers split the file
 * into lines and strip the timestamp, which leaves text that can be compared exactly.
 */
#include "gui/runtime/runtime_telemetry.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qor::gui::runtime::append_runtime_trace_line;
using qor::gui::runtime::runtime_perf_telemetry_log_path;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care must check for emptiness.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A final newline adds no empty entry: "a\n" gives one line, while "a\n\n" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unterminated tail
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "ts_ms=<digits> source=runtime " and what follows it, or nullopt.
std::optional<std::string> text_after_prefix(const std::string& line) {
  if (line.rfind("ts_ms=", 0) != 0) return std::nullopt;
  // 6 is the length of "ts_ms=", so i starts at the first digit; if it is still 6 after the loop,
  // there were no digits.
  std::size_t i = 6;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 6) return std::nullopt;
  const std::string source = " source=runtime ";
  // i is at most line.size(), which compare accepts, so a line that ends after its digits is a
  // mismatch and does not throw.
  if (line.compare(i, source.size(), source) != 0) return std::nullopt;
  return line.substr(i + source.size());
}

class RuntimeTelemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qor::test::make_temp_dir("telemetry");
    env_.set("ZELVO_CONFIG_HOME", home_.string());
  }
  fs::path log() const { return home_ / "ZELVO" / "runtime_perf_telemetry.log"; }

  fs::path home_;
  qor::test::ScopedEnv env_;
};

TEST_F(RuntimeTelemetry, LinesGoToTheConfigFolderInTheirFormat) {
  EXPECT_EQ(runtime_perf_telemetry_log_path(), log());
  // Resolving the path may make the configuration folder; the append must
  // make a missing one itself.
  fs::remove_all(log().parent_path());
  append_runtime_trace_line("event=x a=1");
  append_runtime_trace_line("");
  append_runtime_trace_line("a\nb");
  append_runtime_trace_line("event=add_paths name=a\r\nevent=forged");
  const std::string text = read_all(log());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = lines_of(text);
  // The four inputs hold two newlines of their own. Written through unchanged they would make six
  // lines, so four shows that they were replaced.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(text_after_prefix(lines[0]), "event=x a=1");
  // An empty message still gets its prefix; nullopt here would mean that the prefix was malformed.
  EXPECT_EQ(text_after_prefix(lines[1]), "");
  EXPECT_EQ(text_after_prefix(lines[2]), "a b");
  // The carriage return and the newline each become a space, hence the two spaces.
  EXPECT_EQ(text_after_prefix(lines[3]), "event=add_paths name=a  event=forged");
  // Wall-clock milliseconds: after 2020 in any case.
  EXPECT_GT(std::stoll(lines[0].substr(6)), 1577836800000LL);
}

TEST_F(RuntimeTelemetry, FailuresAreSilent) {
  // The log path is taken by a folder: the open fails.
  fs::create_directories(log());
  EXPECT_NO_THROW(append_runtime_trace_line("event=x"));
  EXPECT_TRUE(fs::is_directory(log()));

  // The configuration folder is a plain file: nothing can be created below it.
  const fs::path blocked = qor::test::make_temp_dir("blocked") / "file";
  // The temporary stream closes at the end of this statement, so the "x" is on disk before the
  // append is tried.
  std::ofstream(blocked) << "x";
  env_.set("ZELVO_CONFIG_HOME", blocked.string());
  EXPECT_NO_THROW(append_runtime_trace_line("event=x"));
  EXPECT_EQ(read_all(blocked), "x");
}

TEST_F(RuntimeTelemetry, ReadOnlyFileGetsNothing) {
  // Root ignores the permission bits, so mode 0444 would not stop its write.
  ZELVO_RUN_UNPRIVILEGED();
  fs::create_directories(log().parent_path());
  std::ofstream(log()) << "kept\n";
  ::chmod(log().c_str(), 0444);
  EXPECT_NO_THROW(append_runtime_trace_line("event=x"));
  EXPECT_EQ(read_all(log()), "kept\n");
}

TEST_F(RuntimeTelemetry, ConcurrentWritersLeaveWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        append_runtime_trace_line("event=stress thread=" + std::to_string(t) + " line=" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = lines_of(read_all(log()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> per_thread(kThreads, 0);
  for (const auto& line : lines) {
    const auto text = text_after_prefix(line);
    ASSERT_TRUE(text.has_value()) << line;
    ASSERT_EQ(text->rfind("event=stress thread=", 0), 0u) << line;
    // 20 is the length of "event=stress thread=", and stoi stops at the space after the number: "3
    // line=17" gives 3.
    const int t = std::stoi(text->substr(20));
    ASSERT_GE(t, 0);
    // The range is asserted before t is used as an index into per_thread.
    ASSERT_LT(t, kThreads);
    ++per_thread[t];
  }
  // The total of 8000 alone would miss a line lost by one thread and doubled by another. The order
  // of the lines is not checked.
  for (int count : per_thread) EXPECT_EQ(count, kLines);
}

}  // namespace
