#pragma once

// The previews of the workspace: the sheets the preview shows, their title
// and row (changed only through the doors below), the nesting preview (its
// rule is nesting_preview_queue.h's), the file previews' queue and tasks
// (file_preview_tasks.h), the finished images (preview_images.h), the detail
// decodes (detail_decodes.h), the processed-preview tasks, the AI-upscaled
// previews (ai_upscale_previews.h), the single-file preview's row
// (single_preview_row.h), the nest layout last shown, and the launcher, clock
// and thread count the preview tasks start with.
//
// UI thread only: the service's thread builds it, calls it and destroys it.
// A task is started with copies of what it reads and hands its result back
// through the future in its slot (cancel and progress through their shared
// states); no task touches this object.
//
// The launcher, clock and thread count are declared first, so they outlive
// every task slot; the slots go in the reverse of their order here, each
// waiting for its task as the futures of std::async do.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/workspace/previews/ai_upscale_previews.h"
#include "gui/runtime/workspace/previews/detail_decodes.h"
#include "gui/runtime/workspace/previews/file_preview_tasks.h"
#include "gui/runtime/workspace/previews/nesting_preview_queue.h"
#include "gui/runtime/workspace/previews/preview_images.h"
#include "gui/runtime/workspace/previews/preview_task_launcher.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/previews/shown_nest_layout.h"
#include "gui/runtime/workspace/previews/single_preview_row.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/vector/preview_image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

class WorkspacePreviews {
 public:
  WorkspacePreviews();
  WorkspacePreviews(const WorkspacePreviews&) = delete;
  WorkspacePreviews& operator=(const WorkspacePreviews&) = delete;
  // Waits for the tasks still in their slots.
  ~WorkspacePreviews() = default;

  // How the preview tasks start, the hardware thread count behind the
  // file-preview task limit and the clock of the queue's timings; tests put
  // in a launcher that runs tasks when they say, and their own count and clock.
  const PreviewTaskLauncher& task_launcher() const { return task_launcher_; }
  void set_task_launcher(PreviewTaskLauncher launcher) { task_launcher_ = std::move(launcher); }
  unsigned hardware_threads() const { return hardware_threads_(); }
  void set_hardware_threads(std::function<unsigned()> threads) { hardware_threads_ = std::move(threads); }
  SteadyTime now() const { return clock_(); }
  void set_clock(std::function<SteadyTime()> clock) { clock_ = std::move(clock); }

  // The sheets the preview shows, and its title.
  const std::vector<qtui::PreviewSheet>& sheets() const { return sheets_; }
  void show_sheets(std::vector<qtui::PreviewSheet> sheets) { sheets_ = std::move(sheets); }
  void add_sheet(qtui::PreviewSheet sheet) { sheets_.push_back(std::move(sheet)); }
  void clear_sheets() { sheets_.clear(); }
  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }
  // The row whose sheets are (being) shown.
  const std::string& shown_row_id() const { return shown_row_id_; }
  void set_shown_row_id(std::string id) { shown_row_id_ = std::move(id); }
  // The sheets stay on screen only while they are the row's: a row's own
  // sheets wait there for its new ones.
  void keep_sheets_only_of(const std::string& row_id) {
    if (shown_row_id_ != row_id) sheets_.clear();
  }

  // Each sheet's title made anew by `caption` from the title the captions
  // started from: once a preview is built its title is the first sheet's
  // caption, which then loses its " #1..." for the base and follows the new
  // first caption, so a refresh never appends a second "#1  <size>".
  using SheetCaption = std::function<std::string(const std::string& base, std::size_t index,
                                                 const qtui::PreviewSheet& sheet)>;
  void recaption_sheets(const SheetCaption& caption);
  // Each sheet's labels laid out anew by `labels`.
  using SheetLabels =
      std::function<std::vector<qtui::PreviewSheetLabel>(const qtui::PreviewSheet& sheet, std::size_t index)>;
  void relabel_sheets(const SheetLabels& labels);
  // `update` on every item of every sheet, true where it changed the item; a
  // sheet with a changed item is signed anew by `resign(its old signature)`,
  // so that whoever shows it draws it again. Answers the items changed.
  std::uint64_t update_sheet_items(const std::function<bool(qtui::PreviewSheetItem&)>& update,
                                   const std::function<std::uint64_t(std::uint64_t)>& resign);

  // The nesting preview: one task at a time, the newest request waiting and
  // the results of superseded requests dropped (nesting_preview_queue.h).
  NestingPreviewQueue& nesting() { return nesting_; }
  const NestingPreviewQueue& nesting() const { return nesting_; }

  // The finished images: processed, hint-adjusted, detail and AI-upscaled
  // previews and the missed ink (preview_images.h).
  PreviewImages& images() { return images_; }
  const PreviewImages& images() const { return images_; }
  // The running detail decodes by row (detail_decodes.h).
  DetailDecodes& detail_decodes() { return detail_decodes_; }
  const DetailDecodes& detail_decodes() const { return detail_decodes_; }
  // The processed-preview tasks by processed key.
  const std::map<std::string, PendingProcessedPreview>& processed_tasks() const { return processed_tasks_; }
  // The task for `key` takes the place of one there.
  void add_processed_task(std::string key, PendingProcessedPreview pending) {
    processed_tasks_.insert_or_assign(std::move(key), std::move(pending));
  }
  // The processed-preview tasks whose result is ready, no longer held here
  // (in key order); the others stay.
  std::vector<PendingProcessedPreview> take_finished_processed_tasks();
  // The thumbnail and metadata requests waiting, and the running ones by row
  // (file_preview_tasks.h).
  FilePreviewTasks& file_previews() { return file_previews_; }
  const FilePreviewTasks& file_previews() const { return file_previews_; }

  // The AI-upscaled previews' states and tasks by row (ai_upscale_previews.h).
  // While one is on and its image ready, the image is also in
  // images().upscaled() under the row id.
  AiUpscalePreviews& ai_upscales() { return ai_upscales_; }
  const AiUpscalePreviews& ai_upscales() const { return ai_upscales_; }

  // The row of the single-file preview (single_preview_row.h).
  SinglePreviewRow& single_row() { return single_row_; }
  const SinglePreviewRow& single_row() const { return single_row_; }
  // The last nest layout a preview showed, which the RIP of the same nest prints.
  const std::optional<ShownNestLayout>& shown_nest_layout() const { return shown_nest_layout_; }
  void set_shown_nest_layout(ShownNestLayout layout) { shown_nest_layout_ = std::move(layout); }

  // The steps of the service's teardown, in this order. Asks every AI
  // upscale and the nesting preview to stop, turns every AI-upscaled preview
  // off and drops the AI-upscaled images; waits for nothing.
  void cancel_tasks();
  // Drops every task slot but the nesting preview's, each waiting for its
  // task, and the processed and hint-adjusted images.
  void end_tasks();
  // Drops the AI-upscaled images, the AI-upscale states, the detail previews,
  // the missed ink and the single-file row.
  void drop_caches();

 private:
  PreviewTaskLauncher task_launcher_;
  std::function<unsigned()> hardware_threads_;
  std::function<SteadyTime()> clock_;

  std::vector<qtui::PreviewSheet> sheets_;
  std::string title_;
  NestingPreviewQueue nesting_;
  std::string shown_row_id_;

  PreviewImages images_;
  DetailDecodes detail_decodes_;
  std::map<std::string, PendingProcessedPreview> processed_tasks_;
  FilePreviewTasks file_previews_;
  AiUpscalePreviews ai_upscales_;
  SinglePreviewRow single_row_;
  std::optional<ShownNestLayout> shown_nest_layout_;
};

}  // namespace qor::gui::runtime
