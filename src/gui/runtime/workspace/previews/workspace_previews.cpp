#include "gui/runtime/workspace/previews/workspace_previews.h"

#include "platform/usable_cores.h"

#include <chrono>
#include <future>

namespace qor::gui::runtime {

WorkspacePreviews::WorkspacePreviews()
    : task_launcher_(async_preview_task_launcher()),
      hardware_threads_([] { return usable_core_count(); }),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

void WorkspacePreviews::cancel_tasks() {
  for (auto& [row_id, task] : ai_upscale_tasks_) {
    if (task.cancel) task.cancel->store(true);
  }
  nesting_.ask_task_to_stop();
  for (auto& [row_id, state] : ai_upscale_states_) {
    if (!state.enabled && !state.busy) continue;
    ++state.generation;
    state.enabled = false;
    state.busy = false;
    state.cache_path.clear();
    state.image = qtui::PreviewImage{};
  }
  images_.clear_upscaled();
}

void WorkspacePreviews::end_tasks() {
  ai_upscale_tasks_.clear();
  images_.processed().clear();
  images_.clear_hint_adjusted();
  detail_decodes_.clear();
  processed_tasks_.clear();
  file_previews_.clear();
}

void WorkspacePreviews::drop_caches() {
  images_.clear_upscaled();
  ai_upscale_states_.clear();
  images_.detail().clear();
  images_.clear_missed_ink();
  single_row_ = SinglePreviewRow{};
}

std::vector<PendingProcessedPreview> WorkspacePreviews::take_finished_processed_tasks() {
  std::vector<PendingProcessedPreview> finished;
  for (auto it = processed_tasks_.begin(); it != processed_tasks_.end();) {
    const auto& future = it->second.future;
    if (!future.valid() || future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    finished.push_back(std::move(it->second));
    it = processed_tasks_.erase(it);
  }
  return finished;
}

}  // namespace qor::gui::runtime
