#pragma once

// The rows of the preparation list as the runtime service reads and selects
// them: lookups over the list and the row stores, a row's printed size,
// resolution, oversize and their texts, the ids the hot folder's import
// compares, and the preparation selection with the row's context menu.
// UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "settings/job_settings.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

// Row lookups over the preparation list and the row stores; a row is found
// through the list's index, whatever the length of the list
// (runtime_lookups.cpp).
const qtui::PreparationRow* find_preparation_row(const RuntimeAreas& areas, const std::string& id);
std::string row_title_by_id(const RuntimeAreas& areas, const std::string& id);
ProductGuiPreparationRowState preparation_row_state(const RuntimeAreas& areas, const std::string& id);
const RuntimeFilePreviewMeta* find_row_file_meta(const RuntimeAreas& areas,
                                                 const qtui::PreparationRow& row);
bool row_has_valid_metadata(const RuntimeAreas& areas, const std::string& id);

// The ids of the rows in the list now, and those added since; the hot
// folder's import finds its new rows with them (hotfolder/hotfolder_poll.cpp).
std::set<std::string> collect_preparation_row_ids(const RuntimeAreas& areas);
std::vector<std::string> rows_added_since(const RuntimeAreas& areas, const std::set<std::string>& before);

// Row geometry (workspace/row_geometry.cpp). Sizes are in inches.
std::pair<float, float> row_size_inches(const RuntimeAreas& areas, const qtui::PreparationRow& row);
// Pixels per printed inch of the content; 0 when nothing is known.
double row_effective_dpi(const RuntimeAreas& areas, const qtui::PreparationRow& row);
// The loaded job settings (or `base`, already loaded by the caller) with
// the override of the row, or of a nest file's nest.
JobSettings effective_job_settings_for_row(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                           const JobSettings* base = nullptr);
bool row_exceeds_print_width(const RuntimeAreas& areas, const qtui::PreparationRow& row, float width_in,
                             float height_in, const JobSettings* base = nullptr);
void update_row_oversize_flag(const RuntimeAreas& areas, qtui::PreparationRow& row,
                              const JobSettings* base = nullptr);
// dpi_text ("300+", "<n> dpi") and dpi_tag ("dpi:" and the band value, "%f" in the C locale).
void row_dpi_text(const RuntimeAreas& areas, qtui::PreparationRow& row);
// Size, oversize and DPI texts of a snapshot row of kind "file" or "nest_file".
void refresh_row_size(const RuntimeAreas& areas, qtui::PreparationRow& row,
                      const JobSettings* base = nullptr);

// Row texts (workspace/row_texts.cpp).
// Size, oversize and DPI texts of every file row, the captions of the
// preview sheets and the sheet summary of the previewed nest; then a
// window refresh is requested.
void refresh_row_subtitles(RuntimeAreas& areas);
// True while the row (for a nest: any of its files) waits for its metadata.
bool row_metadata_pending(const RuntimeAreas& areas, const qtui::PreparationRow& row);

// Selection (runtime_lookups.cpp, workspace/preparation_selection.cpp,
// workspace/preparation_context_menu.cpp).
qtui::CommandResult set_preparation_selection(RuntimeAreas& areas, const std::vector<std::string>& ids);
// The row becomes the whole preparation selection (for a nest also the
// current nest, for a nest file the current nest file) and the output
// selection empties; nothing is rebuilt, notified or saved.
void select_single_preparation_row(RuntimeAreas& areas, const qtui::PreparationRow& row);
// The row the nesting preview is about: a selected nest, else the row of
// the selected nest id, else the first selected row of any kind.
const qtui::PreparationRow* selected_nest_row(const RuntimeAreas& areas);
bool row_in_selected_nest(const RuntimeAreas& areas, const qtui::PreparationRow& row);
// A right click on a row: selects it unless it is already selected, opens
// the menu of its kind through the main-window link and carries out the choice.
void show_preparation_context_menu(RuntimeAreas& areas, const std::string& row_id,
                                   const std::vector<std::string>& selected_ids, int x, int y,
                                   std::uintptr_t native_window);

}  // namespace qor::gui::runtime
