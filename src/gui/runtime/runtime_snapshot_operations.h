#pragma once

// The snapshot the main window is drawn from, built over the runtime's areas:
// the task polls, the rows as the window shows them, their progress texts,
// and the UI state list handed to the diagnostics link for hang and crash
// reports. UI thread only.

#include "gui/runtime/diagnostics_link.h"
#include "gui/runtime/main_window_snapshot.h"
#include "settings/job_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

// The snapshot the window is drawn from: the twelve task polls in their
// order, then the rows, selections, outputs, settings mirrors and preview
// sheets, the state hub's share, and the UI state list for diagnostics.
qtui::MainWindowSnapshot build_main_window_snapshot(RuntimeAreas& areas);
// Running or queued work that the rows' preview images wait for.
bool background_work_active(const RuntimeAreas& areas);
// The 40 key and value pairs, handed to the diagnostics link.
void export_ui_status(RuntimeAreas& areas, const qtui::MainWindowSnapshot& snapshot,
                      bool background_work_active);
// Hands the preparation list's publisher the rows the window shows, as
// it shows them (PreparationList::publish).
void publish_preparation_rows(RuntimeAreas& areas, bool background_work_active);
// Whether the window lists the row (not ripping; a nest file inside an open nest).
bool preparation_row_shown(const RuntimeAreas& areas, const qtui::PreparationRow& row);
// The row as the window shows it, into `shown`.
void build_shown_row(RuntimeAreas& areas, const qtui::PreparationRow& row, const JobSettings& job_base,
                     bool background_work, qtui::PreparationRow& shown);
// The selected ids as the window shows them: a hidden nest file as its nest, each once.
std::vector<std::string> snapshot_selected_rows(const RuntimeAreas& areas);
// True while a metadata task for the row is queued or running.
bool row_task_progress(const RuntimeAreas& areas, const qtui::PreparationRow& row);
struct RowProgressTotals {
  std::uint64_t total = 0;
  std::uint64_t pending = 0;
};
RowProgressTotals row_progress_totals(const RuntimeAreas& areas, const qtui::PreparationRow& row);
// "Reading files {done} of {total}", or "Recalculating nest..." without files.
std::string progress_text(RuntimeAreas& areas, const qtui::PreparationRow& row);

// The UI state list kept by the diagnostics link, handed on to it.
void set_ui_state_snapshot(RuntimeAreas& areas, UiStatePairs pairs);
void clear_ui_state_snapshot(RuntimeAreas& areas);

}  // namespace qor::gui::runtime
