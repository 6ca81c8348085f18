#pragma once

// A program started by a test, with its standard output and error collected,
// waited for under a time limit (through a pidfd, never by sleeping), and
// killed when the test lets it go while it still runs. It ends only the
// process it started.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ChildProcess {
 public:
  // argv[0] without "/" is looked up in PATH. `extra_fd` (when >= 0) stays
  // open in the child under the same number; a non-empty `working_folder` is
  // its current folder. Throws std::runtime_error when the program cannot be
  // started.
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env, int extra_fd = -1,
               const std::string& working_folder = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Collects output until the program exits or `limit` passes; the exit code
  // (128 + signal after a signal), or nullopt while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Collects output for at most `limit`, returning early when the program
  // exits; true when it is still running.
  bool running_after(std::chrono::milliseconds limit);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void pump(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> exit_code_;
  std::string out_;
  std::string err_;
};

// Runs a short tool to its end; throws when it does not end within `limit`.
struct ToolResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ToolResult run_tool(const std::vector<std::string>& argv, const EnvChanges& env,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qor::test
