// The built zelvo_nest_bench as a child process: exit codes, the two streams
// and the print files it leaves.
#include "bench_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::string usage_text() {
  return "usage: zelvo_nest_bench <folder> <out_base_no_ext> [options]\n"
         "\n"
         "options:\n"
         "  --qty N              copies per PNG (default: 1)\n"
         "  --recursive          include PNG files in subfolders\n"
         "  --no-icc             force ICC off for this benchmark\n"
         "  --no-choke           force white choke/subtraction off for this benchmark\n"
         "  --head i3200|i1600   force print head\n"
         "  --mode ID            force print mode id\n"
         "  --sheet-width IN     override sheet width in inches\n"
         "  --max-length IN      override max sheet length in inches\n"
         "  --gap IN             override nest gap in inches\n";
}

ChildRun bench(const std::vector<std::string>& args) { return run_program("zelvo_nest_bench", args); }

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : split_lines(text)) {
    if (l == line) return true;
  }
  return false;
}

TEST(BenchProgram, UsageHelpAndVersion) {
  const ChildRun none = bench({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, usage_text() + "error: missing required arguments\n");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"d", "out", "--help"}, {"-h", "d"}}) {
    const ChildRun help = bench(args);
    EXPECT_EQ(help.exit_code, 0) << args[0];
    EXPECT_EQ(help.err, usage_text()) << args[0];
    EXPECT_EQ(help.out, "") << args[0];
  }

  const ChildRun version = bench({"--print-app-version-json", "ignored"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.err, "");
  const std::vector<std::string> lines = split_lines(version.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& json = lines[0];
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
  std::size_t at = 0;
  for (const char* key : {"\"version\":", "\"build_id\":", "\"channel\":", "\"platform\":", "\"arch\":"}) {
    const std::size_t found = json.find(key);
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GE(found, at) << key << " out of order";
    at = found;
  }
}

TEST(BenchProgram, ErrorsExitWithTwo) {
  const fs::path dir = make_temp_dir("errors");
  write_bench_png(dir / "file.png", 8, 8);
  fs::create_directories(dir / "empty");
  const std::string file = (dir / "file.png").string();
  const std::string empty = (dir / "empty").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"d", "out", "--qty", "0"}, "out of range value for --qty"},
      {{"d", "out", "--qty", "3x"}, "invalid integer for --qty"},
      {{"d", "out", "--sheet-width", "abc"}, "invalid number for --sheet-width"},
      {{"d", "out", "--head", "xp600"}, "unsupported --head value: xp600"},
      {{"d", "out", "--mode"}, "missing value for --mode"},
      {{file, "out"}, "folder does not exist: " + file},
      {{empty, "out"}, "no PNG files found in: " + empty},
      {{dir.string(), "out", "--mode", "--gap"}, "unsupported print mode for selected head: --gap"},
  };
  for (const Case& c : cases) {
    const ChildRun run = bench(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_EQ(run.err, "error: " + c.message + "\n");
    EXPECT_EQ(run.out.find("bench_elapsed_s="), std::string::npos);
  }
}

// Three designs in name order and one far too large for a 23-inch sheet: the
// input and job lines come out, the giant stays unplaced and nothing is ripped.
TEST(BenchProgram, InputAndJobLinesThenUnplacedExitsThree) {
  const fs::path dir = make_temp_dir("inputs");
  write_bench_png(dir / "b.png", 960, 480);
  write_bench_png(dir / "A.png", 960, 480);
  write_bench_png(dir / "c.PNG", 960, 480);
  write_bench_png(dir / "zz_giant.png", 100, 100, 1.0);  // 100 x 100 inches
  const fs::path out_base = make_temp_dir("outputs") / "run";

  const ChildRun run = bench({dir.string(), out_base.string()});
  EXPECT_EQ(run.exit_code, 3) << run.err;
  const std::vector<std::string> lines = split_lines(run.out);
  ASSERT_GE(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[0], "input png_0 qty=1 size_in=10x5 path=\"" + (dir / "A.png").string() + "\"");
  EXPECT_EQ(lines[1], "input png_1 qty=1 size_in=10x5 path=\"" + (dir / "b.png").string() + "\"");
  EXPECT_EQ(lines[2], "input png_2 qty=1 size_in=10x5 path=\"" + (dir / "c.PNG").string() + "\"");
  EXPECT_EQ(lines[3].rfind("input png_3 qty=1 size_in=", 0), 0u);
  EXPECT_EQ(lines[4],
            "job head=i3200 mode=720x1800_6pass sheet_width=23 usable_width=23 max_length=120 gap=0.5 icc=off "
            "white_choke=on");
  EXPECT_EQ(lines[5].rfind("nest sheets=1 unplaced=1 score=", 0), 0u) << lines[5];
  EXPECT_TRUE(has_line(run.out, lines[5]));
  EXPECT_EQ(run.out.find("outputs="), std::string::npos);
  EXPECT_EQ(run.out.find("bench_elapsed_s="), std::string::npos);
  const std::string prefix = "unplaced png_3 source=" + (dir / "zz_giant.png").string() + " reason=\"";
  EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(split_lines(run.err).size(), 1u);
  EXPECT_TRUE(fs::is_empty(out_base.parent_path()));
}

TEST(BenchProgram, CopiesBeyondFortySheetsAreUnplaced) {
  const fs::path dir = make_temp_dir("inputs");
  write_bench_png(dir / "tile.png", 90, 90);  // 0.9375 inches square: one per 1 x 1 inch sheet
  const fs::path out_dir = make_temp_dir("outputs");
  const ChildRun run = bench({dir.string(), (out_dir / "run").string(), "--qty", "41", "--sheet-width", "1",
                              "--max-length", "1", "--gap", "0"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(has_line(run.out, "sheet 40 items=1 h_in=0.9375")) << run.out;
  EXPECT_EQ(run.out.find("sheet 41 "), std::string::npos);
  const std::vector<std::string> err = split_lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_EQ(err[0].rfind("unplaced png_0_", 0), 0u) << err[0];
  EXPECT_NE(err[0].find(" source=" + (dir / "tile.png").string() + " reason=\"sheet count limit reached (max 40 sheets)\""),
            std::string::npos)
      << err[0];
  EXPECT_TRUE(fs::is_empty(out_dir));
}

// A design whose stated resolution shrinks it below one printer dot (a PNG of
// 1000 x 1000 pixels at 10^9 px/m) is reported as unplaced, not ripped into
// an empty print file and called complete.
TEST(BenchProgram, DesignBelowOneDotIsUnplacedNotRippedAway) {
  const fs::path dir = make_temp_dir("inputs");
  write_bench_png(dir / "speck.png", 1000, 1000, 25400000.0);
  write_bench_png(dir / "tile.png", 96, 96);
  const fs::path out_dir = make_temp_dir("outputs");
  const ChildRun run = bench({dir.string(), (out_dir / "run").string()});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_TRUE(has_line(run.out, "input png_1 qty=1 size_in=1x1 path=\"" + (dir / "tile.png").string() + "\""))
      << run.out;
  EXPECT_NE(run.out.find("\nnest sheets=1 unplaced=1 score="), std::string::npos) << run.out;
  const std::vector<std::string> err = split_lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_EQ(err[0].rfind("unplaced png_0 source=" + (dir / "speck.png").string() +
                             " reason=\"smaller than one device dot (item 1000x1000 px at 2.54e+07x2.54e+07 dpi",
                         0),
            0u)
      << err[0];
  EXPECT_EQ(run.out.find("bench_elapsed_s="), std::string::npos);
  EXPECT_TRUE(fs::is_empty(out_dir));
}

// The saved job settings decide what the command line leaves alone.
TEST(BenchProgram, SavedSettingsUnderTheOptions) {
  const fs::path config = make_temp_dir("config");
  fs::create_directories(config / "ZELVO");
  {
    std::ofstream(config / "ZELVO" / "job_settings.json")
        << R"({"print_head":"i1600","sheet_width_in":13,"sheet_margin_left_in":1,"sheet_margin_right_in":0.5,)"
        << R"("nesting_gap_in":0.25,"white_choke_enabled":false})";
  }
  const fs::path dir = make_temp_dir("inputs");
  write_bench_png(dir / "giant.png", 100, 100, 1.0);
  const std::string base = (make_temp_dir("outputs") / "run").string();
  const std::vector<std::string> env = {"ZELVO_CONFIG_HOME=" + config.string()};

  const ChildRun saved = run_program("zelvo_nest_bench", {dir.string(), base}, env);
  EXPECT_EQ(saved.exit_code, 3) << saved.err;
  EXPECT_TRUE(has_line(saved.out,
                       "job head=i1600 mode=i1600_720x1800_observed sheet_width=13 usable_width=11.5 max_length=120 "
                       "gap=0.25 icc=off white_choke=off"))
      << saved.out;

  const ChildRun forced = run_program(
      "zelvo_nest_bench", {dir.string(), base, "--head", "i3200", "--gap", "0", "--sheet-width", "20"}, env);
  EXPECT_EQ(forced.exit_code, 3) << forced.err;
  EXPECT_TRUE(has_line(forced.out,
                       "job head=i3200 mode=720x1800_6pass sheet_width=20 usable_width=18.5 max_length=120 gap=0 "
                       "icc=off white_choke=off"))
      << forced.out;
  // Looking for settings of the former product name leaves no folder behind.
  EXPECT_FALSE(fs::exists(config / "QOR_RIP"));
}

// The program with both output streams on pipes of the smallest size. The
// stderr pipe is left unread until the caller drains it, so a program that
// writes more than a pipe holds to stderr cannot end before then.
class PipedBenchRun {
 public:
  explicit PipedBenchRun(const std::vector<std::string>& args) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("test: pipe");
    ::fcntl(err_pipe[1], F_SETPIPE_SZ, 4096);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> argv_text{(program_folder() / "zelvo_nest_bench").string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("test: cannot start zelvo_nest_bench");
  }
  ~PipedBenchRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    ::close(out_fd_);
    ::close(err_fd_);
  }
  PipedBenchRun(const PipedBenchRun&) = delete;
  PipedBenchRun& operator=(const PipedBenchRun&) = delete;

  // Reads standard output until `text` has come or `limit` passed.
  bool out_shows(const std::string& text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
      if (n <= 0) return out_.find(text) != std::string::npos;  // the program closed its output
      out_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // What standard output has brought so far.
  const std::string& out() const { return out_; }

  // Drains stderr and waits for the end; the exit code.
  int finish() {
    char buffer[65536];
    while (::read(err_fd_, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
};

// A nest through a pipe shows its progress while it runs: a progress line
// arrives while the program is still held by the full stderr pipe of its
// unplaced lines, before it could have ended. Progress lines come at every
// pass here (ZELVO_NEST_BENCH_PROGRESS_MS=0 in place of a second), so the
// line is there however fast the machine nests.
TEST(BenchProgram, ProgressReachesAPipeWhileTheNestRuns) {
  const fs::path dir = make_temp_dir("inputs");
  write_bench_png(dir / "tile.png", 90, 90);  // one per 1 x 1 inch sheet, the rest unplaced
  const fs::path out_dir = make_temp_dir("outputs");
  const ScopedEnv every_pass("ZELVO_NEST_BENCH_PROGRESS_MS", "0");
  PipedBenchRun run({dir.string(), (out_dir / "run").string(), "--qty", "2000", "--sheet-width", "1",
                     "--max-length", "1", "--gap", "0"});
  EXPECT_TRUE(run.out_shows("%] Nesting: pass ", kChildRunWait));
  // The passes are followed by the arranging of the sheets, and 100 % is
  // said only once the nest is done: no progress line comes after it.
  EXPECT_TRUE(run.out_shows("[100%] Nesting: pass 23/23\n", kChildRunWait)) << run.out();
  const std::string out = run.out();
  const std::string done_line = "[100%] Nesting: pass 23/23\n";
  const std::size_t done = out.find(done_line);
  EXPECT_LT(out.find("[99%] Nesting: arranging the sheets\n"), done) << out;
  EXPECT_EQ(out.find("Nesting: pass 23/23"), done + 7) << "the last pass was said before the end:\n" << out;
  EXPECT_EQ(run.finish(), 3);
  (void)run.out_shows("\x01 the rest, up to the end of the output", kChildRunWait);
  EXPECT_EQ(run.out().find("Nesting", done + done_line.size()), std::string::npos) << run.out();
}

}  // namespace
}  // namespace qor::test
