#pragma once

// Runs an outside program with an argument vector (never through a shell),
// optionally collecting its standard output and error, under a time limit and
// a cancel request.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

namespace qor {

struct ProcessRunRequest {
  std::string executable;               // a name without "/" is looked up in PATH
  std::vector<std::string> arguments;   // each passed as one argument, unchanged
  std::string working_directory;        // empty: the caller's current folder; a relative
                                        // `executable` is still found from the caller's
  std::uint32_t timeout_seconds = 0;    // 0, or 4294967 and above: no limit
  bool hide_window = false;             // no console windows here; kept for callers
  bool capture_output = false;          // standard output and error, interleaved
  std::uint64_t max_output_bytes = 0;   // 0 keeps nothing (the pipe is still drained)
  std::function<bool()> cancel_requested;  // polled about every 50 ms
  // Also ends what the program left running in its process group when it
  // exits by itself (an installer's helpers), not only on cancel or time-out.
  bool end_process_group_on_exit = false;
};

struct ProcessRunResult {
  bool ok = false;  // ran to its end within the limit, exit code 0, no error
  bool timed_out = false;
  bool cancelled = false;
  std::uint32_t exit_code = 0;  // 124 after a time-out, 1223 after a cancel
  std::uint64_t elapsed_ms = 0;
  std::string command_line;     // for display and logs only
  std::string error;
  int start_errno = 0;          // why the program could not be started (0 otherwise)
  std::string output;
  bool output_truncated = false;
};

class ProcessRunner {
 public:
  // Stands in for poll(2) in the wait loop; tests use it to make a wait fail.
  using PollFunction = std::function<int(::pollfd* fds, ::nfds_t count, int timeout_ms)>;

  ProcessRunner() = default;
  explicit ProcessRunner(PollFunction poll) : poll_(std::move(poll)) {}

  // Blocks the calling thread until the program has ended or been ended.
  // Never throws.
  ProcessRunResult run(const ProcessRunRequest& request) const;

 private:
  PollFunction poll_;
};

struct DetachedStartResult {
  bool ok = false;
  std::int64_t pid = 0;
  int start_errno = 0;  // why the program could not be started (0 otherwise)
  std::string error;
};

// Starts the program in a session of its own and returns at once, without
// waiting for it. Only `executable`, `arguments` and `working_directory` are
// read; descriptors 0 to 2 are inherited, nothing else, and the environment
// is the caller's. A background thread reaps the program when it ends.
DetachedStartResult start_detached_process(const ProcessRunRequest& request);

// The argument quoted by the rules Windows programs split a command line by.
std::string quote_argument(const std::string& argument);

// The quoted executable and arguments joined by single spaces. Only shown to
// people and logs: the program itself gets the argument vector.
std::string build_command_line(const ProcessRunRequest& request);

}  // namespace qor
