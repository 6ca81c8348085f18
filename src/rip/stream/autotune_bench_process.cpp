/*
 * Runs one benchmark case as a child process and collects its exit code, output and elapsed time.
 * The case runner builds arguments and environment, starts the child in its own process group and
 * hands the pipe to a reader thread. That thread splits the output into lines under the mutex of a
 * shared BenchReaderState, while the calling thread waits in short slices, passes the lines to the
 * callback and watches for cancel and timeout. At the end the group is killed before the reader is
 * joined, since the reader stops only when the pipe's last writer is gone.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/app_dirs.h"
#include "core/ascii_text.h"
#include "platform/process_handle.h"
#include "rip/stream/rip_autotune.h"

extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBenchName = "zelvo_nest_bench";

// Dropped from the inherited environment, so that a case is measured with the values it sets
// itself and not with ones left over from the parent.
const char* const kRemovedNames[] = {
    "QOR_RIP_PROFILE",        "QOR_RIP_PROFILE_JSONL", "QOR_RIP_PARALLEL_SHEETS", "QOR_RIP_SHEET_THREADS",
    "QOR_RIP_PARALLEL_CHANNELS", "QOR_RIP_PARALLEL_ROWS", "QOR_RIP_ROW_THREADS", "QOR_RIP_MAX_CONCURRENT_JOBS",
};
constexpr std::string_view kGuiPrefix = "QOR_RIP_GUI_AUTOTUNE_";

// Folds ASCII letters only, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The order of a case-insensitive wide compare: letters compared folded.
bool iless(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
  });
}

std::string entry_name(const std::string& entry) {
  // The search starts at the second character, so a leading "=" belongs to the name: "=A=1" gives
  // "=A". An entry without a later "=" is returned whole.
  const std::size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string::npos;
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

bool removed_from_child(const std::string& name) {
  for (const char* n : kRemovedNames) {
    if (iequals(name, n)) return true;
  }
  return name.size() >= kGuiPrefix.size() && iequals(std::string_view(name).substr(0, kGuiPrefix.size()), kGuiPrefix);
}

// --- the benchmark child ---------------------------------------------------

constexpr int kBenchWaitSliceMs = 100;
// A child's own exit status lies in 0..255, so 1223 cannot be mistaken for one. 124 can, and there
// the error text tells a timeout apart.
constexpr std::int32_t kBenchCancelExitCode = 1223;
constexpr std::int32_t kBenchTimeoutExitCode = 124;
// The output is kept whole for the case result; this only bounds a runaway program.
constexpr std::size_t kBenchMaxKeptOutputBytes = std::size_t{64} << 20;

// Owns one descriptor and closes it once. Copying is disabled because two owners would close the
// same number twice, perhaps after it had been reused; -1 means it holds none.
class BenchFd {
 public:
  explicit BenchFd(int fd = -1) : fd_(fd) {}
  ~BenchFd() { reset(); }
  BenchFd(const BenchFd&) = delete;
  BenchFd& operator=(const BenchFd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Waits up to `ms` for the child (its pidfd, or a plain sleep where the
// kernel has none); true once it has been reaped into `status`.
bool wait_bench_child(pid_t pid, const ProcessHandle& handle, int ms, int& status) {
  if (ms > 0) {
    if (handle.valid()) {
      (void)handle.wait_exit(static_cast<std::uint32_t>(ms));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
  for (;;) {
    // A negative `ms` blocks here until the child ends. Otherwise the waiting was done above and
    // this only polls, with 0 meaning still running.
    const pid_t r = ::waitpid(pid, &status, ms < 0 ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    // Reaped elsewhere (SIGCHLD ignored): it is gone, without a status.
    status = -1;
    return true;
  }
}

// A crash reads as a negative code, the signal's number negated, so that it
// never looks like a status the benchmark chose (0..255).
std::int32_t bench_exit_code(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child ended by SIGKILL reads as -9.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Returns 0 or an error number directly, without going through errno. `argv` must not be empty,
// and its first entry is used as a path, with no PATH search.
int spawn_bench_child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int write_end,
                      pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Standard input stays the parent's; output and error share the pipe.
  posix_spawn_file_actions_adddup2(&actions, write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, write_end, 2);
  // The actions run in the order they were added, so this must follow the two copies: it closes
  // the original write end along with everything else above standard error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group, so that a cancel also ends what it starts (a
  // helper left holding the pipe would keep the reader waiting).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An exec keeps ignored signals ignored and the signal mask in force, so both are reset;
  // otherwise the benchmark would inherit whatever the parent had set up.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // 0 makes the child the leader of a new group whose id is its own pid, which is what lets the
  // callers kill the group through -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  // The pointers borrow the strings in `argv` and `env`, which therefore have to stay unchanged
  // until the spawn returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

std::string format_general_number(double value) {
  std::ostringstream out;
  // The classic locale keeps a point as the decimal mark and adds no digit grouping. The stream's
  // default of six significant digits applies, so 22.5 stays "22.5" and 1234567 becomes
  // "1.23457e+06".
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Reads the number after the first key in the output; "bench_elapsed_s=12.5 s" gives 12.5. A
// missing key, no valid number or one out of range gives no value.
std::optional<double> parse_bench_elapsed(const std::string& output) {
  static constexpr std::string_view key = "bench_elapsed_s=";
  const std::size_t at = output.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at + key.size();
  while (end < output.size() && std::string_view("0123456789.eE+-").find(output[end]) != std::string_view::npos) ++end;
  const std::string run = output.substr(at + key.size(), end - at - key.size());
  std::string_view text = run;
  // from_chars does not accept a leading plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // a sign as strtod takes it
  double v = 0.0;
  // from_chars: the C locale whatever LC_NUMERIC says, longest valid prefix.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr == text.data()) return std::nullopt;
  return v;
}

std::vector<std::string> split_child_output_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = output.find('\n', start);
    const bool last = lf == std::string::npos;
    std::string line = output.substr(start, last ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (last) {
      // Text after the last line feed counts as a line, but a closing line feed adds no empty one:
      // "a\r\nb\n" gives "a" and "b". Blank lines in between are kept.
      if (start < output.size()) lines.push_back(std::move(line));
      break;
    }
    lines.push_back(std::move(line));
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> make_bench_arguments(const RipPerformanceAutotuneRequest& request,
                                              const fs::path& source_dir, const std::string& output_base) {
  const JobSettings& job = request.job;
  std::vector<std::string> args;
  args.push_back(source_dir.string());
  args.push_back(output_base);
  args.push_back("--qty");
  args.push_back(std::to_string(request.qty));
  args.push_back("--head");
  args.push_back(print_head_name(job.print_head));
  args.push_back("--mode");
  // A job without a chosen mode passes its target's default, so the benchmark always gets an
  // explicit mode.
  args.push_back(job.print_mode.id.empty() ? default_print_mode_id(job.target()) : job.print_mode.id);
  args.push_back("--sheet-width");
  args.push_back(format_general_number(static_cast<double>(job.sheet_width_in)));
  args.push_back("--max-length");
  args.push_back(format_general_number(static_cast<double>(job.max_length_in)));
  args.push_back("--gap");
  args.push_back(format_general_number(static_cast<double>(job.nesting_gap_in)));
  // ICC and choke are passed only when switched off.
  if (!job.icc.enabled) args.push_back("--no-icc");
  if (!job.white_choke_enabled) args.push_back("--no-choke");
  return args;
}

std::vector<std::string> make_bench_environment(const AutotuneEnv& child_vars, const std::vector<std::string>* parent) {
  std::vector<std::string> own;
  // Without a given parent list, the environment of this process is used.
  if (!parent) {
    for (char** e = environ; e && *e; ++e) own.emplace_back(*e);
    parent = &own;
  }
  std::vector<std::string> out;
  for (const auto& entry : *parent) {
    // The filter applies to inherited entries only. The case's variables are added after it, so a
    // case can set a name such as QOR_RIP_PROFILE that was just removed.
    if (!removed_from_child(entry_name(entry))) out.push_back(entry);
  }
  for (const auto& [name, value] : child_vars) out.push_back(name + "=" + value);
  std::stable_sort(out.begin(), out.end(), iless);
  return out;
}

// Expresses the same change as arguments for env(1): "-u NAME" for the removed names found in the
// parent, then the case's NAME=value pairs. The options have to come before the assignments.
std::vector<std::string> make_bench_env_arguments(const AutotuneEnv& child_vars,
                                                  const std::vector<std::string>* parent) {
  std::vector<std::string> own;
  if (!parent) {
    for (char** e = environ; e && *e; ++e) own.emplace_back(*e);
    parent = &own;
  }
  std::vector<std::string> out;
  for (const auto& entry : *parent) {
    const std::string name = entry_name(entry);
    if (!name.empty() && name.front() != '=' && removed_from_child(name)) {
      out.push_back("-u");
      out.push_back(name);
    }
  }
  for (const auto& [name, value] : child_vars) {
    // env(1) reads an argument without "=" after the first as the program.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    out.push_back(name + "=" + value);
  }
  return out;
}

fs::path executable_dir() {
  const AppDirResult dir = program_dir();
  return dir.ok ? fs::path(dir.path) : fs::path();
}

void remove_case_print_files(const fs::path& case_dir) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(case_dir, ec);
  if (ec || !fs::is_directory(root, ec)) return;
  const std::string prefix = root.string();
  // Paths are gathered first and deleted after the walk, so the directory tree does not change
  // under the iterator.
  std::vector<fs::path> doomed;
  // Links are neither followed into nor removed: only the run's own files go.
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const auto status = it->symlink_status();
    if (!fs::is_regular_file(status)) continue;
    const std::string ext = to_lower_ascii(it->path().extension().string());
    if (ext != ".prt" && ext != ".prn") continue;
    const fs::path full = fs::weakly_canonical(it->path(), ec);
    if (ec) continue;
    const std::string s = full.string();
    // The slash test keeps a sibling with the same beginning out: for the root /a/case1, the path
    // /a/case10/x.prt matches the prefix but has "0" where the slash must be.
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0 && s[prefix.size()] == '/') {
      doomed.push_back(full);
    }
  }
  for (const auto& p : doomed) fs::remove(p, ec);
}

// The codes are errno values in spite of the name, and the text comes from strerror: 2 gives
// "error=2 (No such file or directory)" on Linux.
std::string format_win32_error(int code) {
  if (code == 0) return "0";
  std::string text = "error=" + std::to_string(code);
  std::string message = std::strerror(code);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  if (!message.empty()) text += " (" + message + ")";
  return text;
}

void read_child_stdout_lines(int fd, BenchReaderState& state) {
  char chunk[4096];
  for (;;) {
    // Blocks without holding the lock, so the main thread can take finished lines meanwhile. A
    // result of 0 comes when all write ends are closed.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::lock_guard lock(state.mutex);
    // Once the limit is reached, nothing more is kept, but reading and line splitting go on;
    // otherwise the child would block on a full pipe. The inner minimum keeps the subtraction from
    // going below zero.
    const std::size_t keep = std::min(static_cast<std::size_t>(n), kBenchMaxKeptOutputBytes - std::min(
                                                                       kBenchMaxKeptOutputBytes, state.output.size()));
    state.output.append(chunk, keep);
    // A line may be cut by the chunk size, so its beginning waits here for the rest: after
    // "ab\ncd", "ab" is pending and "cd" stays.
    state.partial.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf = state.partial.find('\n'); lf != std::string::npos; lf = state.partial.find('\n', start)) {
      std::string line = state.partial.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      state.pending.push_back(std::move(line));
      start = lf + 1;
    }
    state.partial.erase(0, start);
  }
  // Output that ends without a line feed still delivers its last line.
  const std::lock_guard lock(state.mutex);
  if (!state.partial.empty()) {
    std::string line = std::move(state.partial);
    if (line.back() == '\r') line.pop_back();
    state.pending.push_back(std::move(line));
    state.partial.clear();
  }
}

void relay_child_output_lines(BenchReaderState& state, const RipPerformanceAutotuneCallbacks& callbacks) {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(state.mutex);
    // The swap keeps the lock short, and the callback runs outside it, so a slow callback cannot
    // hold up the reader. Lines are taken even without a callback, so they do not pile up.
    lines.swap(state.pending);
  }
  if (!callbacks.log_line) return;
  for (const auto& line : lines) callbacks.log_line(line);
}

BenchProcessResult run_bench_case_process(const std::vector<std::string>& argv, const AutotuneEnv& child_vars,
                                          const RipPerformanceAutotuneCallbacks& callbacks,
                                          std::uint32_t timeout_seconds) {
  BenchProcessResult result;
  if (argv.empty()) {
    result.error = "CreateProcess failed: " + format_win32_error(ENOENT);
    return result;
  }
  // A cancel that came before the start leaves the benchmark unstarted.
  if (callbacks.cancel_requested && callbacks.cancel_requested()) {
    result.error = "Autotune cancelled.";
    return result;
  }
  int ends[2] = {-1, -1};
  // Close-on-exec keeps both ends out of other programs started meanwhile, which could otherwise
  // hold the pipe open.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.error = "CreatePipe failed: " + format_win32_error(errno);
    return result;
  }
  BenchFd read_end(ends[0]);
  BenchFd write_end(ends[1]);
  pid_t pid = -1;
  const int rc = spawn_bench_child(argv, make_bench_environment(child_vars), write_end.get(), pid);
  // The parent's write end has to go before reading starts, because with it open the reader would
  // never see the end of the output.
  write_end.reset();
  if (rc != 0) {
    result.error = "CreateProcess failed: " + format_win32_error(rc);
    return result;
  }
  int handle_error = 0;
  const ProcessHandle handle = ProcessHandle::open(static_cast<std::uint32_t>(pid), handle_error);

  // Shared with the reader thread, which holds references to it and to `read_end`; both must
  // outlive the join below.
  BenchReaderState state;
  std::thread reader;
  // If no thread can be started, nothing would drain the pipe, so the child is killed and reaped
  // before the error is passed on.
  try {
    reader = std::thread([&] { read_child_stdout_lines(read_end.get(), state); });
  } catch (const std::system_error&) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    (void)wait_bench_child(pid, handle, -1, status);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "benchmark output reader");
  }

  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const bool ended = wait_bench_child(pid, handle, kBenchWaitSliceMs, status);
    relay_child_output_lines(state, callbacks);
    // Tested before cancel and timeout, so a child that finished within the slice keeps its own
    // exit code.
    if (ended) {
      result.exit_code = bench_exit_code(status);
      break;
    }
    const bool cancel = callbacks.cancel_requested && callbacks.cancel_requested();
    // Only a caller's own limit applies here (none by default).
    const bool late = timeout_seconds > 0 &&
                      std::chrono::steady_clock::now() - started >= std::chrono::seconds(timeout_seconds);
    // The blocking wait after the kill reaps the child, so no zombie remains. When both conditions
    // hold, cancel decides the code and the text.
    if (cancel || late) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      (void)wait_bench_child(pid, handle, -1, status);
      relay_child_output_lines(state, callbacks);
      result.exit_code = cancel ? kBenchCancelExitCode : kBenchTimeoutExitCode;
      result.error = cancel ? "Autotune cancelled."
                            : "benchmark timed out after " + std::to_string(timeout_seconds) + " s";
      break;
    }
  }
  // What the child left running in its group would keep the pipe open.
  ::kill(-pid, SIGKILL);
  // After the join only this thread touches the state, which is why the output can be moved out
  // below without the lock. The relay that follows delivers lines read since the last slice.
  reader.join();
  relay_child_output_lines(state, callbacks);
  result.output = std::move(state.output);
  return result;
}

RipPerformanceAutotuneCaseResult run_autotune_case(const RipPerformanceAutotuneRequest& request,
                                                   const RipPerformanceAutotuneCase& autotune_case,
                                                   const fs::path& source_dir, const fs::path& case_dir,
                                                   const RipPerformanceAutotuneCallbacks& callbacks) {
  RipPerformanceAutotuneCaseResult result;
  result.name = autotune_case.name;
  result.env = autotune_case.env;

  const fs::path program =
      request.bench_program.empty() ? executable_dir() / kBenchName : fs::path(request.bench_program);
  std::error_code ec;
  const auto status = fs::symlink_status(program, ec);
  // A missing program is an ordinary case result, reported below; other failures to look it up,
  // such as denied access, throw.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw fs::filesystem_error("cannot check benchmark program", program, ec);
  }
  if (!fs::exists(status)) {
    result.error = "zelvo_nest_bench not found next to the GUI executable.";
    return result;
  }

  fs::create_directories(case_dir, ec);
  if (ec || !fs::is_directory(case_dir, ec)) {
    result.error = "cannot create autotune output directory";
    return result;
  }

  // The profile variables go into a copy and replace values the case may have set for them;
  // `result.env` keeps the case's own list.
  AutotuneEnv vars = autotune_case.env;
  vars["QOR_RIP_PROFILE"] = "1";
  vars["QOR_RIP_PROFILE_JSONL"] = (case_dir / "profile.jsonl").string();
  const std::string output_base = (case_dir / "out").string();

  std::vector<std::string> argv{program.string()};
  for (auto& a : make_bench_arguments(request, source_dir, output_base)) argv.push_back(std::move(a));
  BenchProcessResult ran = run_bench_case_process(argv, vars, callbacks, request.case_timeout_seconds);
  result.exit_code = ran.exit_code;
  result.output = std::move(ran.output);
  result.error = std::move(ran.error);
  // Parsed whatever the exit code was. The flag tells a missing time from a measured 0.
  if (const auto elapsed = parse_bench_elapsed(result.output)) {
    result.elapsed_s = *elapsed;
    result.has_elapsed = true;
  }
  // Print output is removed after failed and cancelled runs too, while other files such as the
  // profile stay.
  remove_case_print_files(case_dir);
  return result;
}

}  // namespace qor
