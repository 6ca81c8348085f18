// How a file or nest-file row joins a nest, new or existing.

#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <algorithm>

namespace qor::gui::runtime {

qtui::CommandResult add_to_nest(RuntimeAreas& areas, const std::string& row_id,
                                const std::string& nest_key, bool announce) {
  // A file that is already in the target nest passes through the same steps and ends up as the
  // nest's last file.
  const std::size_t position = areas.preparation().position(row_id);
  if (position == PreparationList::npos) {
    return qtui::make_failed_command_result("Add-to-nest target row is missing.",
                                            "product_gui_runtime.nest_add_target_missing");
  }
  const qtui::PreparationRow* it = &areas.preparation().rows()[position];
  if (!it->is_file_backed()) {
    return qtui::make_failed_command_result("Only file rows can be added to a nest.",
                                            "product_gui_runtime.nest_add_target_invalid");
  }
  // A loose file uses its own id; a nest file's id is worked out from its present nest, so that
  // the new nest-file id is built on the file's id and not on the old nest's.
  const std::string file_id =
      it->row_kind() == qtui::PreparationRowKind::file ? it->id : nestfile_id_for_row(*it, it->parent_id);
  std::string key = nest_key;
  // An empty key asks for a new nest, numbered from the same counter that numbers imported file
  // rows.
  if (key.empty()) key = std::to_string(areas.row_numbers().take());
  const std::string nest_id = make_nest_id(key);
  const std::string mode =
      areas.settings().default_nest_mode().empty() ? std::string("box") : areas.settings().default_nest_mode();

  // Work on a copy, since the pointer into the list is no longer usable once the row is erased.
  qtui::PreparationRow joined = *it;
  joined.id = make_nestfile_id(key, file_id);
  joined.parent_id = nest_id;
  joined.set_kind(qtui::PreparationRowKind::nest_file);
  joined.nest_mode = mode;
  joined.update_copies_text();

  const std::string old_id = it->id;
  update_nest_membership(areas, old_id, joined.id);
  // The override stays behind: a nest file prints with its nest's settings.
  areas.row_stores().erase_job_settings(old_id);

  areas.preparation().erase_at(position);
  // Look the nest up after the erase, which shifts later rows: with the file at 2 and the nest at
  // 5, the nest is now at 4.
  std::size_t nest = areas.preparation().position(nest_id);
  if (nest == PreparationList::npos) {
    qtui::PreparationRow created;
    created.id = nest_id;
    created.set_kind(qtui::PreparationRowKind::nest);
    created.title = default_gang_sheet_name(areas);
    created.subtitle = mode;
    created.nest_mode = mode;
    created.copies_text = "1 file";
    created.expanded = true;
    // A new nest takes the place the file had. If the file was last of five rows, at 4, four
    // remain and the nest is appended at 4.
    nest = std::min(position, areas.preparation().size());
    areas.preparation().insert(nest, std::move(created));
  }
  // A nest's files follow their nest row without gaps.
  const auto& rows = areas.preparation().rows();
  // With the nest at 3 and its files at 4 and 5, the scan stops at 6 and the new file goes in
  // there.
  std::size_t after = nest + 1;
  while (after < rows.size() && rows[after].is_nest_file_of(nest_id)) ++after;
  // Read the title now, because the insert moves the row away.
  const std::string title = row_display_title(joined);
  areas.preparation().insert(after, std::move(joined));

  refresh_nest_subtitles(areas);
  // Select before rebuilding, as the preview is made from the selection. The nest row is found
  // again by id because the list has changed.
  if (const auto* nest_row = find_preparation_row(areas, nest_id)) select_single_preparation_row(areas, *nest_row);
  rebuild_preview_from_selection(areas);
  if (!announce) return ok_result(areas, "product_gui_runtime.nest_add");
  return succeeded(areas, "Added to nest: " + title, "product_gui_runtime.nest_add");
}

}  // namespace qor::gui::runtime
