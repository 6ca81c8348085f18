#pragma once

// The runtime service's nesting preview (workspace/previews/nesting_preview.cpp):
// one background nest build at a time, the newest request waiting in the
// pending slot, and a generation that drops the results of superseded
// requests. UI thread only; the task itself gets copies and touches no
// service state.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/workspace/workspace_task_records.h"

#include <cstdint>

namespace qor::gui::runtime {

class RuntimeAreas;

// A nest, or a file printed in several vector-nested copies that is not
// being edited copy by copy (workspace/preparation_selection.cpp).
bool row_needs_nesting_preview(const RuntimeAreas& areas, const qtui::PreparationRow& row);
// Fills the pending slot; the next snapshot poll starts it.
void schedule_nesting_preview(RuntimeAreas& areas, const qtui::PreparationRow& row, bool include_rasters,
                              std::uint64_t max_preview_sheets);
// The row's preview waits for the file previews of its files.
void defer_nesting_preview(RuntimeAreas& areas, const qtui::PreparationRow& row);
// Starts the pending request when the task slot is free and it is due;
// true when a task started.
bool start_next_nesting_preview(RuntimeAreas& areas);
void start_nesting_preview_task(RuntimeAreas& areas, ScheduledNestingPreview scheduled);
// The snapshot's poll of the nesting preview task.
void apply_nesting_preview_completion(RuntimeAreas& areas);
// A finished background nesting preview: nothing when cancelled; else its
// sheets, or no sheets and the message; then the summary refresh
// (workspace/nest_previews.cpp).
void apply_nesting_preview_result(RuntimeAreas& areas, const NestingPreviewResult& completion);
// The deferred nesting preview after new metadata: a selection without a
// nesting preview is rebuilt at once (workspace/previews/file_preview_queue.cpp).
void recheck_deferred_nesting_preview(RuntimeAreas& areas);

}  // namespace qor::gui::runtime
