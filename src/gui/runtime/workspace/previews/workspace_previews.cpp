/*
 * Carries out the steps that go beyond handing out a member: stopping and emptying the preview
 * tasks, collecting finished processed previews, and the passes over the shown sheets. Teardown
 * moves from asking tasks to stop, through waiting for them as their slots are dropped, to letting
 * go of the remaining images and states. The sheet passes edit the sheets in place and leave the
 * wording, labels and signatures to the caller's callbacks.
 */
#include "gui/runtime/workspace/previews/workspace_previews.h"

#include "platform/usable_cores.h"

#include <chrono>
#include <future>
#include <utility>

namespace qor::gui::runtime {

WorkspacePreviews::WorkspacePreviews()
    : task_launcher_(async_preview_task_launcher()),
      hardware_threads_([] { return usable_core_count(); }),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

// Asking comes before any waiting, so the tasks can wind down side by side while end_tasks waits
// for them slot by slot.
void WorkspacePreviews::cancel_tasks() {
  ai_upscales_.cancel_all();
  nesting_.ask_task_to_stop();
  images_.clear_upscaled();
}

void WorkspacePreviews::end_tasks() {
  ai_upscales_.clear_tasks();
  images_.processed().clear();
  images_.clear_hint_adjusted();
  detail_decodes_.clear();
  processed_tasks_.clear();
  file_previews_.clear();
}

void WorkspacePreviews::drop_caches() {
  images_.clear_upscaled();
  ai_upscales_.clear_states();
  images_.detail().clear();
  images_.clear_missed_ink();
  single_row_.clear();
}

std::vector<PendingProcessedPreview> WorkspacePreviews::take_finished_processed_tasks() {
  std::vector<PendingProcessedPreview> finished;
  for (auto& [key, pending] : take_arrived_slots(processed_tasks_, &PendingProcessedPreview::future)) {
    finished.push_back(std::move(pending));
  }
  return finished;
}

void WorkspacePreviews::recaption_sheets(const SheetCaption& caption) {
  // Compared before the loop below, which overwrites the first sheet's title. A title that differs
  // from it is used whole as the base and stays as it is.
  const bool title_is_first_caption = !sheets_.empty() && title_ == sheets_.front().title;
  std::string base = title_;
  if (title_is_first_caption) {
    // The last " #1" is cut, so one in the name itself survives: "Order #1 #1  22 x 30" gives the
    // base "Order #1".
    if (const auto at = base.rfind(" #1"); at != std::string::npos) base.erase(at);
  }
  for (std::size_t i = 0; i < sheets_.size(); ++i) sheets_[i].title = caption(base, i, sheets_[i]);
  if (title_is_first_caption) title_ = sheets_.front().title;
}

void WorkspacePreviews::relabel_sheets(const SheetLabels& labels) {
  for (std::size_t i = 0; i < sheets_.size(); ++i) sheets_[i].labels = labels(sheets_[i], i);
}

std::uint64_t WorkspacePreviews::update_sheet_items(const std::function<bool(qtui::PreviewSheetItem&)>& update,
                                                    const std::function<std::uint64_t(std::uint64_t)>& resign) {
  std::uint64_t updated = 0;
  for (auto& sheet : sheets_) {
    bool sheet_changed = false;
    for (auto& item : sheet.items) {
      // Every item is visited even after one has changed, but the sheet is signed once: three
      // changed items on one sheet add 3 to the count and call `resign` a single time.
      if (!update(item)) continue;
      sheet_changed = true;
      ++updated;
    }
    if (sheet_changed) sheet.content_signature = resign(sheet.content_signature);
  }
  return updated;
}

}  // namespace qor::gui::runtime
