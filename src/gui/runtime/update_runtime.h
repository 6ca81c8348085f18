#pragma once

// The update state of the runtime service: the update manager with the lock
// that serialises every use of it, the claim of the hand-over to the
// updater, the startup update check's task and the background AI-pack
// install's task. The update client (behind UpdateClientSeam) works on it
// through these doors; update_operations.h holds the service's update
// operations.
//
// Threads:
// - install_update_manager: the UI thread, while no task of this area runs
//   (the service does it once when it is built).
// - with_update_manager, has_update_manager, run_update_check: any thread.
//   The startup update check's task, the AI-pack install worker, the pre-RIP
//   guard's check, the mandatory-update guard and the update dialog's
//   callbacks (its check runs on a worker while the window waits) all reach
//   the manager here, and only inside with_update_manager, under the lock.
// - claim_update_launch, release_update_launch, update_launch_in_progress:
//   any thread.
// - The startup update check's and the AI-pack install's doors: the UI
//   thread only. Their tasks see only what they were handed (the install its
//   channel).

#include "gui/runtime/update_client_seam.h"
#include "update/update_manager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qor::gui::runtime {

// What the AI-pack install worker shares with the UI thread: the flag that
// asks it to stop, and its latest status line under a mutex of its own.
struct AiPackInstallChannel {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::mutex> status_mutex;
  std::shared_ptr<std::string> status;
};

class UpdateRuntime {
 public:
  UpdateRuntime() = default;
  UpdateRuntime(const UpdateRuntime&) = delete;
  UpdateRuntime& operator=(const UpdateRuntime&) = delete;
  // The tasks go first (a future of std::async waits for its task), while
  // the manager and its lock they may use are still there.
  ~UpdateRuntime() = default;

  // --- The manager ---

  // Null leaves the area without one (no update client).
  void install_update_manager(std::unique_ptr<UpdateManager> manager);
  bool has_update_manager() const { return update_manager_ != nullptr; }
  // Calls fn(UpdateManager&) holding the manager's lock and answers true;
  // false, fn not called, without a manager. fn must not come back here nor
  // wait on the network.
  template <typename Fn>
  bool with_update_manager(Fn&& fn) {
    std::lock_guard lock(update_manager_mutex_);
    if (!update_manager_) return false;
    std::forward<Fn>(fn)(*update_manager_);
    return true;
  }
  // The manager's full check, outside the lock (it reads only what the
  // manager fixed when it was made, and may take a minute on the network);
  // empty without a manager. Its result is applied through with_update_manager.
  std::optional<update::UpdateCheckResult> run_update_check() const;

  // --- The hand-over to the updater ---

  // True for the one caller that turned the claim on; false while it is on.
  bool claim_update_launch();
  void release_update_launch() { update_launch_in_progress_.store(false); }
  bool update_launch_in_progress() const { return update_launch_in_progress_.load(); }

  // --- The startup update check (UI thread) ---

  // The task's result and the window of the command that started it; a
  // check not yet taken must be taken or waited for first.
  void start_startup_update_check(std::future<UpdateGuardResult> result, std::uintptr_t window);
  // A check started and not yet taken.
  bool startup_update_check_pending() const { return startup_update_check_.result.valid(); }
  // Pending and still running.
  bool startup_update_check_running() const;
  // Pending and done.
  bool startup_update_check_finished() const;
  struct FinishedStartupUpdateCheck {
    std::future<UpdateGuardResult> result;  // ready
    std::uintptr_t window = 0;
  };
  // The finished check, no longer pending; empty while none has finished.
  std::optional<FinishedStartupUpdateCheck> take_finished_startup_update_check();
  // Waits for a pending check and drops it.
  void wait_for_startup_update_check();

  // --- The background AI-pack install (UI thread) ---

  using AiPackInstallLaunch =
      std::function<std::future<RuntimeAiPackInstallCompletion>(const AiPackInstallChannel& channel)>;
  // A fresh channel whose status line is `first_status`, and the task
  // `launch` starts over it; an install not yet taken must be taken first.
  void start_ai_pack_install(const std::string& first_status, const AiPackInstallLaunch& launch);
  // An install started and not yet taken.
  bool ai_pack_install_pending() const { return ai_pack_install_.result.valid(); }
  // Pending and done.
  bool ai_pack_install_finished() const;
  // The worker's latest status line (empty without an install).
  std::string ai_pack_install_status() const;
  // The running install's stop flag, shared with its worker (null without one).
  std::shared_ptr<std::atomic<bool>> ai_pack_install_cancel_flag() const { return ai_pack_install_.channel.cancel; }
  // The finished install's result, no longer pending; empty while none has finished.
  std::optional<std::future<RuntimeAiPackInstallCompletion>> take_finished_ai_pack_install();
  // Asks a pending install to stop, waits for it and drops it.
  void stop_ai_pack_install();

 private:
  struct StartupUpdateCheckTask {
    std::future<UpdateGuardResult> result;
    std::uintptr_t window = 0;  // of the command that started the check
  };
  struct AiPackInstallTask {
    AiPackInstallChannel channel;
    std::future<RuntimeAiPackInstallCompletion> result;
  };

  std::mutex update_manager_mutex_;
  // Set by install_update_manager; used only under update_manager_mutex_.
  std::unique_ptr<UpdateManager> update_manager_;
  std::atomic<bool> update_launch_in_progress_{false};
  StartupUpdateCheckTask startup_update_check_;
  AiPackInstallTask ai_pack_install_;
};

}  // namespace qor::gui::runtime
