#pragma once

// The performance autotune: runs the benchmark program once per thread
// setting on a repeatable workload and recommends the fastest setting as a
// performance profile. It returns the recommendation and stores nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/job_settings.h"
#include "settings/rip_performance_settings.h"

namespace qor {

struct RipPerformanceAutotuneRequest {
  RipPerformanceSettings performance;
  JobSettings job;  // the job the benchmark rips (head, mode, sheet geometry, ICC, choke)
  std::string workload = "synthetic_mix";  // "synthetic_mix", "synthetic_small", "synthetic_large", "custom"
  std::string folder_path;                 // the operator's images for "custom"
  std::string preset = "smoke";            // "smoke", "quick", "full"
  std::uint32_t qty = 1;
  // Empty: zelvo_nest_bench beside the running program.
  std::string bench_program;
  // Longest run of one case before the child is killed and the case fails;
  // 0: no limit. The autotune sets none: a case over the operator's own
  // folder may take hours, and the operator's cancel ends a hung one.
  std::uint32_t case_timeout_seconds = 0;
};

struct RipPerformanceAutotuneCallbacks {
  std::function<void(const std::string& text, bool is_error)> status;
  std::function<void(const std::string& line)> log_line;
  std::function<bool()> cancel_requested;
};

using AutotuneEnv = std::map<std::string, std::string>;

struct RipPerformanceAutotuneCase {
  std::string name;
  AutotuneEnv env;
};

struct RipPerformanceAutotuneCaseResult {
  std::string name;
  AutotuneEnv env;
  std::int32_t exit_code = -1;
  double elapsed_s = 0.0;
  bool has_elapsed = false;
  std::string output;
  std::string error;
};

struct RipPerformanceAutotuneResult {
  bool ok = false;
  std::string message;
  RipPerformanceSettings recommended;
  std::vector<RipPerformanceAutotuneCaseResult> cases;
};

RipPerformanceAutotuneResult run_rip_performance_autotune(const RipPerformanceAutotuneRequest& request,
                                                          const RipPerformanceAutotuneCallbacks& callbacks);

std::vector<RipPerformanceAutotuneCase> make_autotune_cases(const std::string& preset);
void report_autotune_status(const RipPerformanceAutotuneCallbacks& callbacks, const std::string& text,
                            bool is_error);

// Folder handling of a run. Removal never leaves the root and never follows
// a symbolic link: a link is removed as a link.
bool path_is_within_root(const std::filesystem::path& root, const std::filesystem::path& path);
void remove_tree_within_root(const std::filesystem::path& root, const std::filesystem::path& path);
void prune_old_autotune_runs(const std::filesystem::path& autotune_dir);

// --- one benchmark case --------------------------------------------------

RipPerformanceAutotuneCaseResult run_autotune_case(const RipPerformanceAutotuneRequest& request,
                                                   const RipPerformanceAutotuneCase& autotune_case,
                                                   const std::filesystem::path& source_dir,
                                                   const std::filesystem::path& case_dir,
                                                   const RipPerformanceAutotuneCallbacks& callbacks);

// One run of the benchmark child. `error` is empty when it ran to its end.
struct BenchProcessResult {
  std::int32_t exit_code = -1;
  std::string output;
  std::string error;
};

// What the reader thread shares with the waiting thread: the lines not yet
// relayed, the bytes after the last line feed, and the whole output.
struct BenchReaderState {
  std::mutex mutex;
  std::vector<std::string> pending;
  std::string partial;
  std::string output;
};

// Runs `argv` (the program first) with the environment of
// make_bench_environment, output and error on one pipe. Every 100 ms the
// lines read so far go to `log_line`, on the calling thread. A cancel ends
// the child with exit code 1223 and "Autotune cancelled." (a cancel before
// the start runs nothing and leaves -1); a run longer than
// `timeout_seconds` (0: no limit) ends with 124.
BenchProcessResult run_bench_case_process(const std::vector<std::string>& argv, const AutotuneEnv& child_vars,
                                          const RipPerformanceAutotuneCallbacks& callbacks,
                                          std::uint32_t timeout_seconds = 0);
// The reader thread's body: reads `fd` to its end, queueing each line
// without its line feed and one trailing carriage return, and the last
// unterminated line at the end.
void read_child_stdout_lines(int fd, BenchReaderState& state);
// Takes the pending lines out and passes them to `log_line` in order.
void relay_child_output_lines(BenchReaderState& state, const RipPerformanceAutotuneCallbacks& callbacks);
// "0" for 0, else "error=<code>" and the system's text for it in brackets.
std::string format_win32_error(int code);

// The benchmark's arguments after the program itself.
std::vector<std::string> make_bench_arguments(const RipPerformanceAutotuneRequest& request,
                                              const std::filesystem::path& source_dir,
                                              const std::string& output_base);

// The child's whole environment: the parent's entries without the RIP tuning
// and profile variables, then the child's variables, sorted without regard
// to case. `parent` empty means this process's environment.
std::vector<std::string> make_bench_environment(const AutotuneEnv& child_vars,
                                                const std::vector<std::string>* parent = nullptr);

// The arguments for env(1) that turn this process's environment (or parent)
// into the child's: "-u NAME" for each variable the child must not see, then
// the case's own NAME=VALUE entries. Everything else is inherited, so no
// variable of ours shows up on the child's command line, which any user can read.
std::vector<std::string> make_bench_env_arguments(const AutotuneEnv& child_vars,
                                                  const std::vector<std::string>* parent = nullptr);

// The number after the first "bench_elapsed_s=".
std::optional<double> parse_bench_elapsed(const std::string& output);

// Output lines as the log gets them: split at LF, one trailing CR dropped,
// a last unterminated line kept.
std::vector<std::string> split_child_output_lines(const std::string& output);

// "%g"-style, C locale.
std::string format_general_number(double value);

// Removes the .prt/.prn files at or below the case folder.
void remove_case_print_files(const std::filesystem::path& case_dir);

// The program's own folder; empty when it cannot be read.
std::filesystem::path executable_dir();

// --- synthetic workload --------------------------------------------------

struct SyntheticWorkloadFile {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpi = 300.0;
  std::uint32_t seed = 0;
  bool dense = false;
};

std::vector<SyntheticWorkloadFile> synthetic_workload_files(const std::string& workload);
void add_synthetic_workload_file(std::vector<SyntheticWorkloadFile>& files, const std::string& name,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t seed, bool dense);
// RGBA rows top first.
void render_synthetic_workload_image(const SyntheticWorkloadFile& file, std::vector<std::uint8_t>& rgba);
bool generate_synthetic_workload(const RipPerformanceAutotuneRequest& request,
                                 const std::filesystem::path& source_dir,
                                 const RipPerformanceAutotuneCallbacks& callbacks, std::string* error);

// --- recommendation --------------------------------------------------------

const RipPerformanceAutotuneCaseResult* choose_best_autotune_case(
    const std::vector<RipPerformanceAutotuneCaseResult>& cases);
std::string autotune_recommendation_text(const RipPerformanceAutotuneCaseResult& best);
RipPerformanceSettings write_autotune_profile(const RipPerformanceAutotuneRequest& request,
                                              const RipPerformanceAutotuneCaseResult& best);
std::string autotune_env_switch_token(const AutotuneEnv& env, const std::string& name);
std::int32_t autotune_env_int(const AutotuneEnv& env, const std::string& name);
std::string autotune_machine_description();

}  // namespace qor
