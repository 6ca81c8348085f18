#pragma once

// Making sure the main program no longer holds a program file before it is
// replaced: while processes of the main program in the target folder hold
// it, they are asked to close (SIGTERM) and, on the operator's request,
// killed; locks of other programs are retried briefly and then reported.

#include "apps/updater/internal/updater_lock_probe.h"
#include "update/updater_progress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::updater {

struct ApplyCloseContext {
  update::UpdaterProgressWindow* progress = nullptr;
  bool force_close = false;  // kill main-program holders without waiting for the operator
};

// One process as the close loop acts on it; the real one is a pidfd.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // The program it runs, read while the handle still names that process.
  virtual bool image_path(std::string& path) = 0;
  virtual int send_signal(int signal) = 0;  // 0 or errno
  virtual bool wait_exit(std::uint32_t timeout_ms) = 0;
};

// What the close loop reaches outside itself. Empty members use the real
// /proc table, pidfds, getpid() and sleeping.
struct CloseLoopSeam {
  ProcessTable* table = nullptr;
  std::function<std::unique_ptr<ProcessControl>(std::uint32_t pid, int& error)> open_process;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::uint32_t own_pid = 0;
};

inline constexpr int kCloseLoopMaxWaitCycles = 240;
inline constexpr int kCloseLoopMaxAttempts = 12;
inline constexpr std::uint32_t kForceCloseWaitMs = 5000;

bool close_main_program_for_apply(const std::string& target, const std::string& target_dir, std::uint32_t main_pid,
                                  ApplyCloseContext* context, std::string* error = nullptr,
                                  const CloseLoopSeam& seam = {});

std::vector<std::uint32_t> collect_main_program_pids(const LockProbeResult& probe, const std::string& target_dir);

// Its program is a main-program name directly in the target folder; when its
// program cannot be read, its name alone decides.
bool is_main_program_process(const LockOwner& owner, const std::string& target_dir);
bool is_main_program_executable_name(const LockOwner& owner);
bool is_main_program_file_name(const std::string& file_name);

// SIGTERM through a pidfd, after the program was checked again on that
// pidfd; true when the signal went out.
bool request_main_program_close(std::uint32_t pid, const std::string& target_dir, const CloseLoopSeam& seam = {});

// SIGKILL through a pidfd, then up to 5000 ms for the end. A process that is
// gone, or whose id now runs another program, counts as closed.
bool force_close_main_program(std::uint32_t pid, std::string* error = nullptr, const std::string& target_dir = {},
                              const CloseLoopSeam& seam = {});

void set_force_close_button_state(update::UpdaterProgressWindow* window, bool visible);

}  // namespace qor::updater
