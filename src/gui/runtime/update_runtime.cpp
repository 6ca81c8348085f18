/*
 * Holds the runtime's update state and moves it along: the manager is reached under its mutex, the
 * launch claim is an atomic flag, and the two background tasks are futures in slots. A slot fills
 * on start, is polled without blocking, and is reset to an empty task when its result is taken or
 * dropped, so a valid future is what marks a task as pending.
 */
#include "gui/runtime/update_runtime.h"

#include <chrono>

namespace qor::gui::runtime {
namespace {

// Polls with a zero timeout, so the UI thread does not block. The valid() test must come first,
// because wait_for on an empty future is undefined.
template <typename T>
bool ready(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

void UpdateRuntime::install_update_manager(std::unique_ptr<UpdateManager> manager) {
  std::lock_guard lock(update_manager_mutex_);
  update_manager_ = std::move(manager);
}

std::optional<update::UpdateCheckResult> UpdateRuntime::run_update_check() const {
  if (!update_manager_) return std::nullopt;
  return update_manager_->run_update_check();
}

bool UpdateRuntime::claim_update_launch() {
  // If two threads race here, one swaps false for true and wins; the other finds true and gets
  // false.
  bool expected = false;
  return update_launch_in_progress_.compare_exchange_strong(expected, true);
}

void UpdateRuntime::start_startup_update_check(std::future<UpdateGuardResult> result, std::uintptr_t window) {
  startup_update_check_.result = std::move(result);
  startup_update_check_.window = window;
}

bool UpdateRuntime::startup_update_check_running() const {
  return startup_update_check_.result.valid() && !ready(startup_update_check_.result);
}

bool UpdateRuntime::startup_update_check_finished() const { return ready(startup_update_check_.result); }

std::optional<UpdateRuntime::FinishedStartupUpdateCheck> UpdateRuntime::take_finished_startup_update_check() {
  if (!ready(startup_update_check_.result)) return std::nullopt;
  FinishedStartupUpdateCheck finished{std::move(startup_update_check_.result), startup_update_check_.window};
  startup_update_check_ = StartupUpdateCheckTask{};
  return finished;
}

void UpdateRuntime::wait_for_startup_update_check() {
  if (startup_update_check_.result.valid()) startup_update_check_.result.wait();
  startup_update_check_ = StartupUpdateCheckTask{};
}

void UpdateRuntime::start_ai_pack_install(const std::string& first_status, const AiPackInstallLaunch& launch) {
  ai_pack_install_ = AiPackInstallTask{};
  ai_pack_install_.channel.cancel = std::make_shared<std::atomic<bool>>(false);
  ai_pack_install_.channel.status_mutex = std::make_shared<std::mutex>();
  ai_pack_install_.channel.status = std::make_shared<std::string>(first_status);
  // The channel must be filled before launch, which hands it to the worker.
  ai_pack_install_.result = launch(ai_pack_install_.channel);
}

bool UpdateRuntime::ai_pack_install_finished() const { return ready(ai_pack_install_.result); }

std::string UpdateRuntime::ai_pack_install_status() const {
  const AiPackInstallChannel& channel = ai_pack_install_.channel;
  if (!channel.status_mutex || !channel.status) return {};
  std::lock_guard lock(*channel.status_mutex);
  return *channel.status;
}

std::optional<std::future<RuntimeAiPackInstallCompletion>> UpdateRuntime::take_finished_ai_pack_install() {
  if (!ready(ai_pack_install_.result)) return std::nullopt;
  std::future<RuntimeAiPackInstallCompletion> result = std::move(ai_pack_install_.result);
  ai_pack_install_ = AiPackInstallTask{};
  return result;
}

void UpdateRuntime::stop_ai_pack_install() {
  // Raise the flag before dropping the future: releasing a std::async future blocks until its task
  // ends.
  if (ai_pack_install_.channel.cancel) ai_pack_install_.channel.cancel->store(true);
  ai_pack_install_.result = {};
  ai_pack_install_ = AiPackInstallTask{};
}

}  // namespace qor::gui::runtime
