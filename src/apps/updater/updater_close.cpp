/*
 * Frees a locked target file before an update is applied by getting the main program to exit.
 * close_main_program_for_apply probes the file's locks in a loop, picks out the holders that count
 * as the main program and sends them SIGTERM, or SIGKILL once a forced close has been asked for.
 * Success is judged by a fresh probe finding the target free, not by the signals sent.
 * CloseLoopSeam can replace the opening of processes, the sleep and the own process id, and the
 * same helpers consult it on each use.
 */
#include "apps/updater/internal/updater_close.h"

#include "apps/updater/internal/updater_flow.h"
#include "core/ascii_text.h"
#include "platform/process_handle.h"
#include "update/update_trace.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <csignal>
#include <unistd.h>

namespace qor::updater {

namespace fs = std::filesystem;

namespace {

// One waiting cycle. The polite request is repeated on every tenth cycle, so about 5 s (10 x 500
// ms) pass between two requests.
constexpr std::chrono::milliseconds kWaitCyclePause{500};
constexpr std::chrono::milliseconds kAttemptPause{250};

// Puts a ProcessHandle behind the ProcessControl interface, so the close functions handle a real
// process and one supplied by the seam in the same way. It owns the handle for its whole life.
class PidfdControl final : public ProcessControl {
 public:
  explicit PidfdControl(ProcessHandle handle) : handle_(std::move(handle)) {}
  bool image_path(std::string& path) override { return handle_.image_path(path); }
  int send_signal(int signal) override { return handle_.send_signal(signal); }
  bool wait_exit(std::uint32_t timeout_ms) override { return handle_.wait_exit(timeout_ms); }

 private:
  ProcessHandle handle_;
};

// A seam opener replaces the real one completely. A null result means the process could not be
// opened, and `error` then carries the code that force_close_main_program compares with ESRCH.
std::unique_ptr<ProcessControl> open_control(const CloseLoopSeam& seam, std::uint32_t pid, int& error) {
  if (seam.open_process) return seam.open_process(pid, error);
  ProcessHandle handle = ProcessHandle::open(pid, error);
  if (!handle.valid()) return nullptr;
  return std::make_unique<PidfdControl>(std::move(handle));
}

void pause_close_loop(const CloseLoopSeam& seam, std::chrono::milliseconds ms) {
  if (seam.sleep) {
    seam.sleep(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

std::uint32_t own_pid(const CloseLoopSeam& seam) {
  // Zero in the seam means "not set", so the real id is used. Both close functions compare against
  // this value to keep the updater from signalling itself.
  return seam.own_pid != 0 ? seam.own_pid : static_cast<std::uint32_t>(::getpid());
}

bool is_main_program_image(const std::string& image, const std::string& target_dir) {
  const fs::path path(image);
  // Both parts must match: a program of the same name running from another directory is a separate
  // copy and must be left alone.
  return is_main_program_file_name(path.filename().string()) &&
         is_same_location(path.parent_path().string(), target_dir);
}

// Codes the loop waits out: busy, running, another open, access refused.
bool is_retried_lock_code(std::uint32_t code) {
  return code == EBUSY || code == ETXTBSY || code == EAGAIN || code == EACCES;
}

// Text for the trace only: ids 12 and 34 become "12,34", and an empty list gives an empty string.
std::string join_pids(const std::vector<std::uint32_t>& pids) {
  std::string text;
  for (std::uint32_t pid : pids) {
    if (!text.empty()) text += ",";
    text += std::to_string(pid);
  }
  return text;
}

}  // namespace

bool is_main_program_file_name(const std::string& file_name) {
  static const char* const kNames[] = {"zelvo_gui", "zelvo", "qor_rip_gui", "qor_rip"};
  // The whole name is compared after lowering ASCII letters, so "Zelvo_GUI" matches while
  // "zelvo_updater" does not.
  const std::string lower = to_lower_ascii(file_name);
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return lower == n; });
}

bool is_main_program_executable_name(const LockOwner& owner) { return is_main_program_file_name(owner.name); }

bool is_main_program_process(const LockOwner& owner, const std::string& target_dir) {
  // A known image path decides alone, including when it says no. The bare name is the fallback for
  // an owner whose path is empty, and there the directory cannot be compared.
  if (!owner.image_path.empty()) return is_main_program_image(owner.image_path, target_dir);
  return is_main_program_executable_name(owner);
}

std::vector<std::uint32_t> collect_main_program_pids(const LockProbeResult& probe, const std::string& target_dir) {
  std::vector<std::uint32_t> pids;
  for (const LockOwner& owner : probe.owners) {
    // Id 0 names no single process; kill-style calls give it a special meaning, so it must not
    // reach the signalling code.
    if (owner.pid == 0 || !is_main_program_process(owner, target_dir)) continue;
    // A process may be listed as owner more than once. Keeping the first entry means it is
    // signalled and counted once per cycle.
    if (std::find(pids.begin(), pids.end(), owner.pid) == pids.end()) pids.push_back(owner.pid);
  }
  return pids;
}

// Asks one process to end and returns whether SIGTERM was sent. It does not wait for the exit; the
// loop's next lock probe shows the effect.
bool request_main_program_close(std::uint32_t pid, const std::string& target_dir, const CloseLoopSeam& seam) {
  if (pid == 0 || pid == own_pid(seam)) return false;
  int error = 0;
  const std::unique_ptr<ProcessControl> process = open_control(seam, pid, error);
  if (!process) return false;
  // Checked again on the handle: the id may meanwhile name another program.
  std::string image;
  if (!process->image_path(image) || !is_main_program_image(image, target_dir)) return false;
  return process->send_signal(SIGTERM) == 0;
}

// True means this process needs no further action: it was killed, was already gone, or turned out
// to be another program. False, with text in `error` if given, means it could not be opened or
// signalled, or the id was refused.
bool force_close_main_program(std::uint32_t pid, std::string* error, const std::string& target_dir,
                              const CloseLoopSeam& seam) {
  if (pid == 0 || pid == own_pid(seam)) {
    if (error != nullptr) *error = "Refusing to terminate invalid updater process id.";
    return false;
  }
  int code = 0;
  const std::unique_ptr<ProcessControl> process = open_control(seam, pid, code);
  if (!process) {
    // The process ended between the probe and this call, which is the result wanted.
    if (code == ESRCH) return true;
    if (error != nullptr) {
      *error = "Cannot open ZELVO process for forced close, pid=" + std::to_string(pid) + ", code=" + std::to_string(code);
    }
    return false;
  }
  if (!target_dir.empty()) {
    std::string image;
    // The id now belongs to something else, or its image cannot be read, so nothing is killed. It
    // still counts as handled, because the next probe lists the current owners anew.
    if (!process->image_path(image) || !is_main_program_image(image, target_dir)) return true;
  }
  // The exit code of a killed process is its signal here; the design's
  // 0x514F5255 cannot be given to another process.
  code = process->send_signal(SIGKILL);
  // It ended after the handle was opened, so there is nothing left to kill.
  if (code == ESRCH) return true;
  if (code != 0) {
    if (error != nullptr) {
      *error = "Cannot force close ZELVO process, pid=" + std::to_string(pid) + ", code=" + std::to_string(code);
    }
    return false;
  }
  // Gives the kernel a bounded time to tear the process down. The result is not used: true reports
  // that the kill was sent, and the caller probes the lock again anyway.
  process->wait_exit(kForceCloseWaitMs);
  return true;
}

// Pumps messages right after the change, because the caller goes on to signal processes and sleep,
// and the window would not react until the next pump. A null window is accepted for runs without a
// progress display.
void set_force_close_button_state(update::UpdaterProgressWindow* window, bool visible) {
  if (window == nullptr) return;
  window->show();
  window->set_force_close_offered(visible);
  window->pump_pending_messages();
}

// Two budgets limit the loop. `cycles` counts rounds spent waiting for a main program process,
// `attempt` counts probes made when there is none to wait for or the cycles are used up. Neither
// is reset, so a program that is restarted again and again cannot keep the updater waiting without
// end.
bool close_main_program_for_apply(const std::string& target, const std::string& target_dir, std::uint32_t main_pid,
                                  ApplyCloseContext* context, std::string* error, const CloseLoopSeam& seam) {
  update::UpdaterProgressWindow* window = context != nullptr ? context->progress : nullptr;
  int attempt = 1;
  int cycles = 0;
  bool requested = false;
  while (true) {
    LockProbeResult probe;
    // The only successful way out. The button is withdrawn here as well, since it may still be
    // showing from an earlier cycle.
    if (probe_target_locks(target, main_pid, probe, nullptr, seam.table)) {
      set_force_close_button_state(window, false);
      return true;
    }
    const std::vector<std::uint32_t> pids = collect_main_program_pids(probe, target_dir);
    // Once the cycles are used up, this branch is taken even if the program still runs. The
    // remaining attempts then follow 250 ms apart, with no more signals.
    if (pids.empty() || cycles >= kCloseLoopMaxWaitCycles) {
      set_force_close_button_state(window, false);
      // A code outside the retried set will not clear by waiting, so it fails at once; a retried
      // one fails when the attempts run out.
      if (!is_retried_lock_code(probe.code) || attempt >= kCloseLoopMaxAttempts) {
        if (error != nullptr) *error = describe_lock_probe_failure(target, probe, attempt);
        return false;
      }
      pause_close_loop(seam, kAttemptPause);
      ++attempt;
      continue;
    }
    ++cycles;
    if (window != nullptr) {
      window->set_phase("Waiting for ZELVO to close...",
                        "ZELVO is still running. The updater asked it to close safely; use Force close only if it "
                        "is stuck.",
                        100);
      set_force_close_button_state(window, true);
    }
    const std::string owners = describe_lock_owner(probe.owners);
    // Read afresh in each cycle, so a forced close requested during the wait takes effect on the
    // next round without restarting the loop.
    if ((context != nullptr && context->force_close) || (window != nullptr && window->force_close_requested)) {
      int terminated = 0;
      std::string last_error;
      for (std::uint32_t pid : pids) {
        std::string e;
        if (force_close_main_program(pid, &e, target_dir, seam)) {
          ++terminated;
        } else {
          // One failure does not stop the rest. The trace keeps the last error only, next to the
          // number of processes handled.
          last_error = e;
        }
      }
      update::append_update_trace_event("apply_force_close_locking_qor_process",
                                        {{"target", target},
                                         {"pids", join_pids(pids)},
                                         {"terminated", std::to_string(terminated)},
                                         {"error", last_error},
                                         {"owners", owners}});
    } else if (!requested || cycles % 10 == 0) {
      requested = true;
      int signalled = 0;
      for (std::uint32_t pid : pids) {
        if (request_main_program_close(pid, target_dir, seam)) ++signalled;
      }
      // The wm_close_messages field holds the number of SIGTERM signals sent successfully in this
      // cycle.
      update::append_update_trace_event("apply_request_close_locking_qor_process",
                                        {{"target", target},
                                         {"pids", join_pids(pids)},
                                         {"wm_close_messages", std::to_string(signalled)},
                                         {"owners", owners}});
    }
    pause_close_loop(seam, kWaitCyclePause);
  }
}

}  // namespace qor::updater
