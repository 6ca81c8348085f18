/*
 * Runs the autotuner against small shell scripts that take the benchmark's place, so exit codes,
 * timings and hangs are scripted rather than measured. The main script appends its arguments and
 * environment to a log, which lets a test check both the returned result and what the child
 * process was given. The fixture steers the script through environment variables and sends temp
 * folders to a directory of its own, so the setup must run before a case starts and be undone
 * afterwards. Later tests call the parsing, environment, folder, recommendation and image helpers
 * directly, without a child process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "imaging/png/png_io.h"
#include "rip/stream/rip_autotune.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which is how calls() arrives at 0 when no
// benchmark was started. Binary mode keeps CR bytes and PNG data unchanged.
std::string read_autotune_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Existing content is replaced but the file keeps its permission bits, so a test can swap the
// script in bench_ and it stays executable. The stream closes on return, before the script is
// started.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A benchmark program that records each call and prints a scripted time:
// rows_8 runs in 9.50 s, everything else in 10.00 s.
constexpr const char* kStandIn = R"SH(#!/bin/sh
{ printf 'CALL'; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\n'; env | sed 's/^/ENV /'; } >> "$STANDIN_LOG"
if [ -n "$STANDIN_SLEEP" ]; then sleep "$STANDIN_SLEEP"; fi
if [ -n "$STANDIN_CRASH" ]; then echo "bench_elapsed_s=1.0"; kill -SEGV $$; fi
mkdir -p "$(dirname "$2")"
echo dots > "$2_S1.prt"; echo dots > "$2.PRN"; echo keep > "$2.txt"
printf 'report a\r\n'
if [ "$QOR_RIP_ROW_THREADS" = "8" ]; then t=9.50; else t=10.00; fi
echo "bench_elapsed_s=$t"
exit ${STANDIN_EXIT:-0}
)SH";

// Fixture for tests that start a child process. Its settings travel through the process
// environment: STANDIN_SLEEP, STANDIN_EXIT and STANDIN_CRASH change how the script behaves, and
// STANDIN_LOG tells it where to record its calls.
class AutotuneRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("autotune");
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    // The value is copied into a string before setenv replaces it, because the pointer from getenv
    // may not survive that. Unset and empty are both kept as "", and TearDown then unsets the
    // variable.
    old_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    // The autotuner creates its run folders below TMPDIR, so this keeps them out of the shared
    // temp folder and puts them where run_folders_left() looks.
    setenv("TMPDIR", tmp_.c_str(), 1);
    bench_ = dir_ / "bench";
    write_file(bench_, kStandIn);
    // A newly written file has no execute bit, and without one the script could not be started as
    // a program.
    fs::permissions(bench_, fs::perms::owner_all);
    log_ = dir_ / "calls.log";
    setenv("STANDIN_LOG", log_.c_str(), 1);
    // The folder must exist to be accepted, but it can stay empty because the script only records
    // its path.
    fs::create_directories(dir_ / "images");
    request_.workload = "custom";
    request_.folder_path = (dir_ / "images").string();
    request_.bench_program = bench_.string();
    // The prefix keeps errors and normal statuses in one list, so a test can check kind and order
    // together, as with "E:Autotune cancelled.".
    callbacks_.status = [this](const std::string& text, bool is_error) {
      statuses_.push_back((is_error ? "E:" : "S:") + text);
    };
    callbacks_.log_line = [this](const std::string& line) { lines_.push_back(line); };
  }
  // The environment is shared by every test in the process. A leftover STANDIN_SLEEP=30 would slow
  // each later case, so a test that sets a new variable must add its name to this list.
  void TearDown() override {
    for (const char* v : {"STANDIN_LOG", "STANDIN_SLEEP", "STANDIN_EXIT", "STANDIN_CRASH", "QOR_RIP_GUI_AUTOTUNE_FOO",
                          "qor_rip_row_threads", "QOR_RIP_WRITER_THREADS"}) {
      unsetenv(v);
    }
    if (old_tmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmp_.c_str(), 1);
  }
  // The script writes its CALL line before it sleeps, crashes or exits, so runs that fail are
  // counted too. The log is only appended to, which makes this the total since the test began.
  int calls() const {
    const std::string log = read_autotune_file(log_);
    int n = 0;
    for (std::size_t at = log.find("CALL"); at != std::string::npos; at = log.find("CALL", at + 1)) ++n;
    return n;
  }
  // Only entries starting with "run_" count. The parent folder may remain after a run, and a
  // parent that was never created means nothing is left.
  bool run_folders_left() const {
    const fs::path root = tmp_ / "qor_rip_gui_autotune";
    if (!fs::exists(root)) return false;
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path().filename().string().rfind("run_", 0) == 0) return true;
    }
    return false;
  }

  fs::path dir_, tmp_, bench_, log_;
  std::string old_tmp_;
  RipPerformanceAutotuneRequest request_;
  RipPerformanceAutotuneCallbacks callbacks_;
  // Both lists are filled by the callbacks from SetUp, in the order in which the autotuner
  // reports.
  std::vector<std::string> statuses_;
  std::vector<std::string> lines_;
};

TEST_F(AutotuneRun, PresetsRunTheirCases) {
  struct Case {
    const char* preset;
    int cases;
  };
  // The log grows over all four runs, so the expected number of calls is a running sum: 1, 9, 20,
  // then 21.
  int total = 0;
  // "Full" shows that the case of a preset's letters does not matter, and "bogus" that an unknown
  // name still runs a single case instead of failing.
  for (const Case c : {Case{"smoke", 1}, Case{"quick", 8}, Case{"Full", 11}, Case{"bogus", 1}}) {
    request_.preset = c.preset;
    const auto result = run_rip_performance_autotune(request_, callbacks_);
    total += c.cases;
    EXPECT_TRUE(result.ok) << c.preset << ": " << result.message;
    EXPECT_EQ(result.cases.size(), static_cast<std::size_t>(c.cases)) << c.preset;
    EXPECT_EQ(calls(), total) << c.preset;
    EXPECT_FALSE(run_folders_left());
  }
}

// The script prints 9.50 when QOR_RIP_ROW_THREADS is 8 and 10.00 otherwise, so rows_8, the fifth
// of eight cases, leads by 5 percent. The test then follows that one result through the message,
// the statuses, the recommended settings and the log.
TEST_F(AutotuneRun, RecommendsTheClearlyFasterCase) {
  request_.preset = "quick";
  request_.qty = 2;
  const auto result = run_rip_performance_autotune(request_, callbacks_);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message,
            "Autotune done. Recommendation: use measured manual profile 'rows_8'. Best measured time: 9.50 s. "
            "Values were applied below.");
  // The last status repeats the result's message, so a caller that only watches statuses still
  // learns the outcome.
  EXPECT_EQ(statuses_.back(), "S:" + result.message);
  EXPECT_EQ(statuses_.front(), "S:Autotune is running. Progress is shown in the log.");
  EXPECT_EQ(result.recommended.mode, ParallelMode::manual);
  EXPECT_EQ(result.recommended.parallel_rows, TriState::enabled);
  EXPECT_EQ(result.recommended.row_threads, 8u);
  EXPECT_EQ(result.recommended.autotune.case_name, "rows_8");
  EXPECT_EQ(result.recommended.autotune.workload, request_.folder_path + "; preset=quick; qty=2");
  // The bench's own output reaches the log, CR dropped.
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "report a"), lines_.end());
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "=== Running case rows_8 (5/8) ==="), lines_.end());
  // Log lines use the short number form, 9.5, while the message for the operator has two decimals,
  // 9.50.
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "case rows_8 elapsed=9.5s exit=0"), lines_.end());
  EXPECT_FALSE(run_folders_left());
}

TEST_F(AutotuneRun, CancelDuringThirdCase) {
  request_.preset = "quick";
  callbacks_.cancel_requested = [this] {
    // The empty check comes first because back() on an empty vector is undefined. The status
    // naming case 3 of 8 is what turns the cancel on.
    return !statuses_.empty() && statuses_.back().find("(3/8)") != std::string::npos;
  };
  const auto result = run_rip_performance_autotune(request_, callbacks_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Autotune cancelled.");
  // The third case is recorded with the cancel error although its program never starts, hence
  // three results but only two calls.
  ASSERT_EQ(result.cases.size(), 3u);
  EXPECT_EQ(result.cases[2].error, "Autotune cancelled.");
  EXPECT_TRUE(result.cases[0].error.empty());
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(statuses_.back(), "E:Autotune cancelled.");
  EXPECT_FALSE(run_folders_left());
}

// The script sleeps for 30 seconds against a limit of 1. It sleeps before printing its time, so no
// elapsed value can be found in the output.
TEST_F(AutotuneRun, HungBenchmarkIsKilledAndFails) {
  setenv("STANDIN_SLEEP", "30", 1);
  request_.case_timeout_seconds = 1;
  request_.performance.sheet_threads = 99;  // normalised on the way in
  const auto result = run_rip_performance_autotune(request_, callbacks_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Autotune failed: all benchmark cases failed.");
  ASSERT_EQ(result.cases.size(), 1u);
  // 124 marks a case ended by the time limit, the same number timeout(1) uses.
  EXPECT_EQ(result.cases[0].exit_code, 124);
  EXPECT_FALSE(result.cases[0].has_elapsed);
  EXPECT_NE(result.cases[0].error.find("timed out"), std::string::npos);
  // When no case succeeds, the recommendation falls back to the request's own settings after
  // normalising, so the 99 sheet threads come back as 8.
  EXPECT_EQ(result.recommended.sheet_threads, 8u);
  EXPECT_EQ(result.recommended.autotune_inputs.workload, "custom");
  EXPECT_FALSE(run_folders_left());
}

// A case may run as long as the operator's folder needs: only a cancel ends
// it, unless a caller sets a limit of its own.
TEST_F(AutotuneRun, ACaseHasNoTimeLimitUnlessOneIsSet) {
  // Zero means no limit, so a request that leaves the field alone never ends a case on time.
  EXPECT_EQ(RipPerformanceAutotuneRequest{}.case_timeout_seconds, 0u);
}

// A crash is told apart from an exit code the program chose: it is negative
// (the signal's number), and the case fails even with a time printed.
TEST_F(AutotuneRun, ACrashedBenchmarkHasANegativeExitCodeAndFails) {
  // The script prints a time of 1.0 and then sends SIGSEGV to its own shell. That gives a result
  // with a valid time which must still be rejected because of how the process ended.
  setenv("STANDIN_CRASH", "1", 1);
  const auto result = run_rip_performance_autotune(request_, callbacks_);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.cases.size(), 1u);
  EXPECT_EQ(result.cases[0].exit_code, -SIGSEGV);
  EXPECT_TRUE(result.cases[0].has_elapsed);
  // The error text stays empty because the case was started and ran to its own end. The exit code
  // alone marks it as failed.
  EXPECT_TRUE(result.cases[0].error.empty()) << result.cases[0].error;
  EXPECT_EQ(result.message, "Autotune failed: all benchmark cases failed.");
}

// The script prints its time before exiting with 1, so the case has a measurement. As it is the
// only case, rejecting it fails the whole run.
TEST_F(AutotuneRun, FailingExitIsNeverChosen) {
  setenv("STANDIN_EXIT", "1", 1);
  const auto result = run_rip_performance_autotune(request_, callbacks_);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.cases.size(), 1u);
  EXPECT_TRUE(result.cases[0].has_elapsed);
  EXPECT_EQ(result.cases[0].exit_code, 1);
}

TEST_F(AutotuneRun, RefusesBeforeRunningAnything) {
  request_.folder_path.clear();
  auto result = run_rip_performance_autotune(request_, callbacks_);
  EXPECT_EQ(result.message, "Select an existing benchmark folder first.");
  EXPECT_TRUE(lines_.empty());
  // The folder check comes before any work, so a refused request leaves no temp folder behind and
  // no log line.
  EXPECT_FALSE(fs::exists(tmp_ / "qor_rip_gui_autotune"));

  request_.folder_path = (dir_ / "bench").string();  // a file, not a folder
  EXPECT_EQ(run_rip_performance_autotune(request_, callbacks_).message, "Select an existing benchmark folder first.");

  // The benchmark program rejects xp600: no case is started for it.
  request_.folder_path = (dir_ / "images").string();
  request_.job.print_head = PrintHead::xp600;
  result = run_rip_performance_autotune(request_, callbacks_);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cases.empty());
  EXPECT_NE(result.message.find("xp600"), std::string::npos);
  // The log has gathered calls since the start of the test, so zero here covers all three refused
  // requests.
  EXPECT_EQ(calls(), 0);

  // The head must be set back first, or the xp600 refusal would hide the check for a missing
  // program.
  request_.job.print_head = PrintHead::i1600;
  request_.bench_program = (dir_ / "missing").string();
  result = run_rip_performance_autotune(request_, callbacks_);
  // Unlike the refusals above, a missing program is reported as a case, with exit code -1 and its
  // own error text.
  ASSERT_EQ(result.cases.size(), 1u);
  EXPECT_EQ(result.cases[0].error, "zelvo_nest_bench not found next to the GUI executable.");
  EXPECT_EQ(result.cases[0].exit_code, -1);
}

// The folder name is fixed, so something else may already stand at that path. Here it is a link,
// and using it would create run folders in the link's target. The empty target shows that nothing
// was written through it.
TEST_F(AutotuneRun, RefusesAnAutotuneFolderOwnedByALink) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", tmp_ / "qor_rip_gui_autotune");
  const auto result = run_rip_performance_autotune(request_, callbacks_);
  EXPECT_EQ(result.message, "Cannot create autotune temp folder.");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// Calls one case directly, without the surrounding run, so that the case folder is still there to
// inspect afterwards. Of the three variables set here the child must see only
// QOR_RIP_WRITER_THREADS.
TEST_F(AutotuneRun, CaseEnvironmentArgumentsAndPrintFiles) {
  setenv("qor_rip_row_threads", "99", 1);
  setenv("QOR_RIP_GUI_AUTOTUNE_FOO", "1", 1);
  setenv("QOR_RIP_WRITER_THREADS", "3", 1);
  // As a double, 23.6f is about 23.6000004, so the argument reads 23.6 only if the number is
  // shortened before it is passed on.
  request_.job.sheet_width_in = 23.6f;
  request_.job.max_length_in = 16.0f;
  request_.job.white_choke_enabled = false;
  const auto cases = make_autotune_cases("quick");
  // The space in the path shows that each argument arrives whole, since the script puts every
  // argument in its own brackets.
  const fs::path case_dir = dir_ / "case dir" / "rows_8";
  const auto r = run_autotune_case(request_, cases[4], dir_ / "images", case_dir, callbacks_);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_TRUE(r.has_elapsed);
  EXPECT_DOUBLE_EQ(r.elapsed_s, 9.5);
  EXPECT_EQ(r.env.size(), 2u);  // the case's own variables only
  const std::string log = read_autotune_file(log_);
  EXPECT_NE(log.find("ENV QOR_RIP_ROW_THREADS=8\n"), std::string::npos);
  EXPECT_NE(log.find("ENV QOR_RIP_PROFILE=1\n"), std::string::npos);
  EXPECT_NE(log.find("ENV QOR_RIP_PROFILE_JSONL=" + (case_dir / "profile.jsonl").string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("ENV QOR_RIP_WRITER_THREADS=3\n"), std::string::npos);
  // The search is case-sensitive, so it finds only the inherited lower-case spelling and not the
  // QOR_RIP_ROW_THREADS=8 checked above.
  EXPECT_EQ(log.find("qor_rip_row_threads"), std::string::npos);
  EXPECT_EQ(log.find("QOR_RIP_GUI_AUTOTUNE_FOO"), std::string::npos);
  EXPECT_NE(log.find("CALL [" + (dir_ / "images").string() + "] [" + (case_dir / "out").string() +
                     "] [--qty] [1] [--head] [i3200] [--mode] ["),
            std::string::npos)
      << log;
  // The closing newline ties these to the end of the command line: nothing may follow --no-choke.
  EXPECT_NE(log.find("[--sheet-width] [23.6] [--max-length] [16] [--gap] [0.5] [--no-icc] [--no-choke]\n"),
            std::string::npos)
      << log;
  // Print files are gone; everything else stays for the run folder's removal.
  EXPECT_FALSE(fs::exists(case_dir / "out_S1.prt"));
  // The script writes one .prt and one .PRN file, so the clean-up has to ignore the case of the
  // extension.
  EXPECT_FALSE(fs::exists(case_dir / "out.PRN"));
  EXPECT_TRUE(fs::exists(case_dir / "out.txt"));
}

// Lines the log has received so far, written by the relaying thread and
// waited for by the test.
class SeenLines {
 public:
  // Runs on the thread that relays the child's output, while the test thread may be waiting in
  // wait_for().
  void add(const std::string& line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // The condition is checked before sleeping, so a line that arrived before the call is found at
  // once. Returns false if the line has not appeared within the limit.
  bool wait_for(const std::string& line, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Returns a copy made under the lock, so the caller can compare it while lines may still be
  // arriving.
  std::vector<std::string> all() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Guards lines_; hold it for every read or write of the list.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A benchmark that prints, then holds until the test lets it go (a file), or
// for ever: the log must show its lines while it runs, and a cancel must end
// it and the helper it waits in.
constexpr const char* kHoldingBench = R"SH(#!/bin/sh
echo "started $1"
printf 'on error\r\n' >&2
while [ ! -e "$BENCH_GO" ]; do sleep 0.02; done
echo "bench_elapsed_s=2.5"
printf 'last'
)SH";

// The script cannot finish until the file named by BENCH_GO exists. A line seen before the test
// creates that file must therefore have been relayed while the child was running.
TEST_F(AutotuneRun, TheChildsLinesReachTheLogWhileItRuns) {
  write_file(bench_, kHoldingBench);
  const fs::path go = dir_ / "go";
  SeenLines seen;
  RipPerformanceAutotuneCallbacks callbacks;
  callbacks.log_line = [&](const std::string& line) { seen.add(line); };
  RipPerformanceAutotuneCase one{"holding", {{"BENCH_GO", go.string()}}};
  // run_autotune_case blocks until the child ends, so it needs a thread of its own while the test
  // watches the lines and releases the script.
  auto run = std::async(std::launch::async, [&] {
    return run_autotune_case(request_, one, dir_ / "images", dir_ / "case", callbacks);
  });
  // The outcome is stored and checked later. Leaving the test here would destroy the future, which
  // waits for its task, while the script still loops without its file.
  const bool early = seen.wait_for("on error", std::chrono::seconds(20));
  // A wait of zero seconds only asks whether the task has finished.
  const bool still_running = run.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  write_file(go, "go");
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const RipPerformanceAutotuneCaseResult result = run.get();
  EXPECT_TRUE(early) << "no line reached the log while the benchmark ran";
  EXPECT_TRUE(still_running);
  // Output and error text arrive in one sequence, the CR is dropped, and the last line counts even
  // without a newline.
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"started " + (dir_ / "images").string(), "on error",
                                                  "bench_elapsed_s=2.5", "last"}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.error.empty()) << result.error;
  EXPECT_TRUE(result.has_elapsed);
  EXPECT_DOUBLE_EQ(result.elapsed_s, 2.5);
  // The stored output is the raw text: it keeps the CR that the log lines lose and gains no final
  // newline.
  EXPECT_EQ(result.output, "started " + (dir_ / "images").string() + "\non error\r\nbench_elapsed_s=2.5\nlast");
}

TEST_F(AutotuneRun, ACancelWhileTheChildRunsEndsItAndWhatItStarted) {
  write_file(bench_, kHoldingBench);
  SeenLines seen;
  // Atomic because the test thread sets it while the worker thread polls it through the callback.
  std::atomic<bool> cancel{false};
  RipPerformanceAutotuneCallbacks callbacks;
  callbacks.log_line = [&](const std::string& line) { seen.add(line); };
  callbacks.cancel_requested = [&] { return cancel.load(); };
  // This file is never created, so the script would loop for ever and only the cancel can end it.
  RipPerformanceAutotuneCase one{"holding", {{"BENCH_GO", (dir_ / "never").string()}}};
  auto run = std::async(std::launch::async, [&] {
    return run_autotune_case(request_, one, dir_ / "images", dir_ / "case", callbacks);
  });
  // A missing line is noted but does not stop the test, because the cancel below must still be
  // sent for the worker to finish.
  EXPECT_TRUE(seen.wait_for("on error", std::chrono::seconds(20)));
  cancel = true;
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the cancelled benchmark still runs";
  const RipPerformanceAutotuneCaseResult result = run.get();
  // A cancelled case has its own exit code, distinct from the 124 of a timed-out one. The script
  // prints its time only after the loop, so none is found.
  EXPECT_EQ(result.exit_code, 1223);
  EXPECT_EQ(result.error, "Autotune cancelled.");
  EXPECT_FALSE(result.has_elapsed);
}

// The first match wins, so 3 is taken and not 4. A sign, an exponent and a trailing CR are
// accepted, while text without a number and a value too large for a double, such as 1e999, count
// as no time at all.
TEST(AutotuneBench, ParsesElapsedTime) {
  struct Case {
    const char* output;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"nothing here", std::nullopt},
      {"x\nbench_elapsed_s=12.5\r\n", 12.5},
      {"bench_elapsed_s=1e2", 100.0},
      {"bench_elapsed_s=abc", std::nullopt},
      {"bench_elapsed_s=3\nbench_elapsed_s=4\n", 3.0},
      {"bench_elapsed_s=+2.5", 2.5},
      {"bench_elapsed_s=1e999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bench_elapsed(c.output), c.value) << c.output;
}

// An empty line in the middle is kept, but the newline that ends the last line does not add
// another one.
TEST(AutotuneBench, SplitsOutputLines) {
  EXPECT_EQ(split_child_output_lines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_child_output_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(split_child_output_lines("").empty());
}

// Names are matched without regard to case, so the inherited qor_rip_row_threads=4 gives way to
// the case's 8. Names with the QOR_RIP_GUI_AUTOTUNE_ prefix and QOR_RIP_PROFILE are dropped. The
// result is sorted ignoring case, which puts alpha before PATH where byte order would do the
// opposite.
TEST(AutotuneBench, EnvironmentBlock) {
  const std::vector<std::string> parent = {"PATH=/bin", "qor_rip_row_threads=4", "QOR_RIP_GUI_AUTOTUNE_X=1",
                                           "QOR_RIP_GUI_AUTOTUNE_", "QOR_RIP_WRITER_THREADS=2", "=C:=x",
                                           "QOR_RIP_PROFILE=0", "alpha=1"};
  const auto env = make_bench_environment({{"QOR_RIP_ROW_THREADS", "8"}}, &parent);
  EXPECT_EQ(env, (std::vector<std::string>{"=C:=x", "alpha=1", "PATH=/bin", "QOR_RIP_ROW_THREADS=8",
                                           "QOR_RIP_WRITER_THREADS=2"}));
}

// The child inherits the rest of the environment: only what it must not see
// and the case's own values reach env(1)'s command line, which every user of
// the machine can read, so no other variable (a token, say) is put there.
TEST(AutotuneBench, EnvArgumentsCarryOnlyTheCaseAndRemovals) {
  const std::vector<std::string> parent = {"PATH=/bin", "qor_rip_row_threads=4", "API_TOKEN=secret",
                                           "QOR_RIP_GUI_AUTOTUNE_X=1", "=C:=x", "QOR_RIP_WRITER_THREADS=2"};
  // BAD=NAME is left out because env(1) splits at the first equals sign and would set BAD to
  // "NAME=1". Removals use the parent's spelling and come before the assignments, as env(1)
  // expects its options first.
  const auto args = make_bench_env_arguments({{"QOR_RIP_ROW_THREADS", "8"}, {"BAD=NAME", "1"}}, &parent);
  EXPECT_EQ(args, (std::vector<std::string>{"-u", "qor_rip_row_threads", "-u", "QOR_RIP_GUI_AUTOTUNE_X",
                                            "QOR_RIP_ROW_THREADS=8"}));
}

// Six significant digits without trailing zeros, like printf's %g. 1234567 has seven digits and so
// switches to the exponent form.
TEST(AutotuneBench, GeneralNumbers) {
  EXPECT_EQ(format_general_number(static_cast<double>(23.6f)), "23.6");
  EXPECT_EQ(format_general_number(16.0), "16");
  EXPECT_EQ(format_general_number(1234567.0), "1.23457e+06");
}

// Moves the access and modification times back by the given age. Call it after the folder has been
// filled, since adding an entry to a folder renews its modification time.
void set_age(const fs::path& p, std::chrono::hours age) {
  const auto t = std::chrono::system_clock::now() - age;
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  utimbuf times{secs, secs};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

// The ages of 25 and 23 hours lie on either side of one day. keep_old is just as old as run_old
// but lacks the "run_" prefix, so it has to survive.
TEST(AutotuneFolders, PrunesDayOldRunsOnly) {
  const fs::path root = test::make_temp_dir("prune");
  for (const char* n : {"run_old", "run_new", "keep_old"}) fs::create_directories(root / n / "sub");
  set_age(root / "run_old", std::chrono::hours(25));
  set_age(root / "run_new", std::chrono::hours(23));
  set_age(root / "keep_old", std::chrono::hours(25));
  prune_old_autotune_runs(root);
  EXPECT_FALSE(fs::exists(root / "run_old"));
  EXPECT_TRUE(fs::exists(root / "run_new"));
  EXPECT_TRUE(fs::exists(root / "keep_old"));
}

TEST(AutotuneFolders, RemovalStaysInsideRootAndNeverFollowsLinks) {
  const fs::path base = test::make_temp_dir("remove");
  const fs::path root = base / "root";
  fs::create_directories(root / "run" / "deep");
  fs::create_directories(base / "outside");
  write_file(base / "outside" / "precious.txt", "x");
  // This link lies inside the tree that gets removed: the link itself must go, but the files
  // behind it must stay.
  fs::create_directory_symlink(base / "outside", root / "run" / "deep" / "link");
  fs::create_directory_symlink(base / "outside", root / "run_link");

  EXPECT_FALSE(path_is_within_root(root, base / "outside"));
  // "rootx" begins with the same letters as "root" but is its neighbour, so comparing the paths as
  // plain text would wrongly accept it.
  EXPECT_FALSE(path_is_within_root(root, base / "rootx"));
  EXPECT_TRUE(path_is_within_root(root, root / "run"));

  remove_tree_within_root(root, base / "outside");  // outside the root: untouched
  remove_tree_within_root(root, root / "run_link");  // resolves outside: untouched
  remove_tree_within_root(root, root / "run");
  EXPECT_FALSE(fs::exists(root / "run"));
  // Checked after all three removals, so it covers the direct path, the link as target and the
  // link deep in the tree.
  EXPECT_TRUE(fs::exists(base / "outside" / "precious.txt"));
}

// Builds a measured result with no error text. Its env is empty, so a test that needs thread
// settings must fill it in.
RipPerformanceAutotuneCaseResult ok_case(const char* name, double t, int exit_code = 0) {
  RipPerformanceAutotuneCaseResult r;
  r.name = name;
  r.elapsed_s = t;
  r.has_elapsed = true;
  r.exit_code = exit_code;
  return r;
}

// Auto is kept unless a manual case beats it clearly: 9.8 s against 10.0 s is not enough, 9.5 s
// is. If auto itself failed there is nothing to beat, and sheets_2 wins with 50 s although the
// failed auto printed 5 s.
TEST(AutotuneRecommendation, ChoosesBest) {
  struct Case {
    const char* what;
    std::vector<RipPerformanceAutotuneCaseResult> cases;
    const char* chosen;
  };
  auto failed_auto = ok_case("auto", 5.0);
  failed_auto.exit_code = 2;
  const Case cases[] = {
      {"2 percent keeps auto", {ok_case("auto", 10.0), ok_case("rows_8", 9.8)}, "auto"},
      {"5 percent wins", {ok_case("auto", 10.0), ok_case("rows_8", 9.5)}, "rows_8"},
      {"auto failed", {failed_auto, ok_case("sheets_2", 50.0)}, "sheets_2"},
      {"tie goes to the earlier", {ok_case("auto", 10.0), ok_case("rows_4", 5.0), ok_case("rows_8", 5.0)}, "rows_4"},
      {"non-zero exit never chosen", {ok_case("auto", 10.0), ok_case("rows_4", 1.0, 1)}, "auto"},
      {"none", {}, nullptr},
  };
  // ASSERT_NE returns from the enclosing function. Inside a lambda it ends only the current row,
  // and the remaining rows still run.
  for (const auto& c : cases) [&] {
    const auto* best = choose_best_autotune_case(c.cases);
    if (!c.chosen) {
      EXPECT_EQ(best, nullptr) << c.what;
    } else {
      ASSERT_NE(best, nullptr) << c.what;
      EXPECT_EQ(best->name, c.chosen) << c.what;
    }
  }();
  EXPECT_EQ(autotune_recommendation_text(ok_case("auto", 10.0)),
            "Autotune done. Recommendation: keep Auto. Auto measured 10.00 s; manual settings did not clearly beat it.");
}

TEST(AutotuneRecommendation, ProfileFromCase) {
  RipPerformanceAutotuneRequest request;
  request.workload = "synthetic_mix";
  request.preset = "quick";
  request.qty = 2;
  auto rows = ok_case("rows_8", 9.5);
  // Index 4 of the quick preset is rows_8, so the profile is derived from the same variables that
  // a real run would use.
  rows.env = make_autotune_cases("quick")[4].env;
  const auto p = write_autotune_profile(request, rows);
  EXPECT_EQ(p.mode, ParallelMode::manual);
  EXPECT_EQ(p.parallel_rows, TriState::enabled);
  EXPECT_EQ(p.row_threads, 8u);
  EXPECT_EQ(p.parallel_sheets, TriState::auto_select);
  EXPECT_EQ(p.sheet_threads, 0u);
  // Generated workloads are marked with a prefix, whereas a custom one is recorded by its folder
  // path.
  EXPECT_EQ(p.autotune.workload, "generated:synthetic_mix; preset=quick; qty=2");
  EXPECT_EQ(p.autotune.machine.find(" / logical_processors=") != std::string::npos, true);
  // The time changes with every run, so only the length of the text is checked.
  EXPECT_EQ(p.autotune.generated_at.size(), 19u);

  // The auto case carries no variables, so each setting falls back to automatic and the thread
  // counts to 0.
  const auto a = write_autotune_profile(request, ok_case("auto", 1.0));
  EXPECT_EQ(a.mode, ParallelMode::auto_select);
  EXPECT_EQ(a.parallel_channels, TriState::auto_select);
  EXPECT_EQ(a.row_threads, 0u);

  // Leading blanks are skipped and reading stops at the first non-digit, so " 12x" gives 12.
  // Negative, unreadable, missing or too large values all give 0 and are not clamped. Switches
  // ignore case, and unknown words mean auto.
  const AutotuneEnv env = {{"A", " 12x"}, {"B", "-3"}, {"C", "abc"}, {"D", "99999999999"}, {"S", "OFF"}};
  EXPECT_EQ(autotune_env_int(env, "A"), 12);
  EXPECT_EQ(autotune_env_int(env, "B"), 0);
  EXPECT_EQ(autotune_env_int(env, "C"), 0);
  EXPECT_EQ(autotune_env_int(env, "D"), 0);
  EXPECT_EQ(autotune_env_int(env, "missing"), 0);
  EXPECT_EQ(autotune_env_switch_token(env, "S"), "disabled");
  EXPECT_EQ(autotune_env_switch_token(env, "C"), "auto");
  EXPECT_EQ(autotune_env_switch_token(env, "missing"), "auto");
}

// Returns the pixels row by row, four bytes each, with alpha last.
std::vector<std::uint8_t> render(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool dense) {
  std::vector<std::uint8_t> px;
  render_synthetic_workload_image(SyntheticWorkloadFile{"x", w, h, 300.0, seed, dense}, px);
  return px;
}

TEST(SyntheticWorkload, FileListsAndReferencePixels) {
  EXPECT_EQ(synthetic_workload_files("synthetic_small").size(), 13u);
  EXPECT_EQ(synthetic_workload_files("synthetic_large").size(), 3u);
  const auto mix = synthetic_workload_files("synthetic_mix");
  ASSERT_EQ(mix.size(), 11u);
  EXPECT_EQ(mix.back().name, "panel_23x18_dense.png");

  EXPECT_EQ(render(2, 1, 0, false), (std::vector<std::uint8_t>{245, 245, 245, 255, 245, 245, 245, 255}));
  // Red falls from left to right and green rises from top to bottom. Alpha is 230 at pixel (2,2),
  // 160 at its four direct neighbours and 0 elsewhere. Exact values are compared, so even a change
  // in rounding shows up.
  const std::vector<std::uint8_t> four = {
      255, 53,  0, 0, 213, 53,  0, 0,   170, 53,  0, 0,   128, 53,  0, 0,
      255, 95,  0, 0, 213, 95,  0, 0,   170, 95,  0, 160, 128, 95,  0, 0,
      255, 138, 0, 0, 213, 138, 0, 160, 170, 138, 0, 230, 128, 138, 0, 160,
      255, 180, 0, 0, 213, 180, 0, 0,   170, 180, 0, 160, 128, 180, 0, 0};
  EXPECT_EQ(render(4, 4, 1, false), four);

  const auto dense = render(1180, 840, 3, true);
  // Byte offset of the centre pixel, x 590 and y 420: (420 * 1180 + 590) * 4 = 1984760.
  const std::size_t at = (420u * 1180u + 590u) * 4u;
  EXPECT_EQ(std::vector<std::uint8_t>(dense.begin() + at, dense.begin() + at + 4),
            (std::vector<std::uint8_t>{255, 57, 143, 255}));
}

TEST(SyntheticWorkload, RepeatableFilesAndCancel) {
  const fs::path a = test::make_temp_dir("wl");
  RipPerformanceAutotuneRequest request;
  request.workload = "synthetic_small";
  RipPerformanceAutotuneCallbacks callbacks;
  std::vector<std::string> lines;
  callbacks.log_line = [&](const std::string& l) { lines.push_back(l); };
  // Polled before an image and after rendering it: the third poll is before the second image.
  int polls = 0;
  callbacks.cancel_requested = [&] { return ++polls >= 3; };
  std::string error;
  EXPECT_FALSE(generate_synthetic_workload(request, a / "one", callbacks, &error));
  EXPECT_EQ(error, "Autotune cancelled.");
  EXPECT_EQ(lines[1], "source 1/13: small_alpha_edges_01.png 840x1180 @300dpi");
  // Without the reset the next poll would count 4 and cancel the second run before it wrote its
  // first image.
  polls = 0;
  EXPECT_FALSE(generate_synthetic_workload(request, a / "two", callbacks, &error));

  const fs::path first = a / "one" / "small_alpha_edges_01.png";
  // This must hold before the files are compared, because a missing file reads as empty text and
  // two missing files would look equal.
  ASSERT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(a / "one" / "small_alpha_edges_02.png"));
  EXPECT_EQ(read_autotune_file(first), read_autotune_file(a / "two" / "small_alpha_edges_01.png"));

  const DecodedRgbaImage img = decode_png_rgba(first.string());
  // The pixel offsets below are computed from this width, so a wrong size has to stop the test
  // here.
  ASSERT_EQ(img.width, 840u);
  const auto px = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t o = (static_cast<std::size_t>(y) * img.width + x) * 4;
    return std::vector<std::uint8_t>(img.pixels.begin() + o, img.pixels.begin() + o + 4);
  };
  EXPECT_EQ(px(420, 590), (std::vector<std::uint8_t>{127, 127, 132, 230}));
  EXPECT_EQ(px(839, 1179), (std::vector<std::uint8_t>{255, 76, 255, 190}));
  // PNG stores whole pixels per metre. 300 dpi becomes 11811, which reads back as slightly less
  // than 300.
  EXPECT_NEAR(img.dpi, 300.0f, 0.1f);
}

}  // namespace
}  // namespace qor
