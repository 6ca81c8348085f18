// Files moving into and out of nests, ungrouping, and the removal of rows
// with everything kept under their ids.

#include "gui/runtime/hotfolder_link.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_keyed_state.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

namespace qor::gui::runtime {
namespace {

// Rows need a mode even when the settings name none; refresh_nest_subtitles falls back to the same
// word.
std::string nest_mode_or_box(const std::string& mode) { return mode.empty() ? std::string("box") : mode; }

// A nest file made a file row again under the id it had before it entered.
qtui::PreparationRow freed_file_row(const qtui::PreparationRow& nest_file) {
  // Works on a copy, so the nest file stays in the list until the caller erases it.
  qtui::PreparationRow file = nest_file;
  file.id = nestfile_id_for_row(nest_file, nest_file.parent_id);
  file.parent_id.clear();
  file.set_kind(qtui::PreparationRowKind::file);
  file.update_copies_text();
  return file;
}

// Asked after a file has left, to decide whether its nest must go as well.
bool has_nest_files(const std::vector<qtui::PreparationRow>& rows, const std::string& nest_id) {
  return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.is_nest_file_of(nest_id); });
}

}  // namespace

// Takes the file rows out of the list, turns them into nest files, re-keys their stores and puts
// the nest with its files where the first of them stood. For a list a, b, c and the request {c, a}
// the result is nest, c, a, b: the place comes from the list, the order from the request.
std::vector<std::string> move_files_to_nest(RuntimeAreas& areas, const std::vector<std::string>& file_ids,
                                            const std::string& title, bool expanded, bool refresh_preview) {
  // An empty request returns before a row number is drawn.
  if (file_ids.empty()) return {};
  const auto started = std::chrono::steady_clock::now();
  const std::size_t before_rows = areas.preparation().size();
  // The number is used up even when nothing moves.
  const std::string key = std::to_string(areas.row_numbers().take());
  const std::string nest_id = make_nest_id(key);
  const std::string mode = nest_mode_or_box(areas.settings().default_nest_mode());

  std::unordered_map<std::string, std::size_t> slot_of;
  slot_of.reserve(file_ids.size());
  // A repeated id keeps its first slot and uses up none: {a, b, a, c} gives a=0, b=1, c=2.
  for (const auto& id : file_ids) slot_of.emplace(id, slot_of.size());

  // Each requested file row once: the first row with its id.
  std::vector<bool> taken(slot_of.size());
  // Stays npos when no row matches, which below means that no nest is made.
  std::size_t first_at = PreparationList::npos;
  auto files = areas.preparation().extract_if(
      [&](const qtui::PreparationRow& row) {
        const auto it = row.row_kind() == qtui::PreparationRowKind::file ? slot_of.find(row.id) : slot_of.end();
        // A second file row with an id already taken stays in the list, as two rows in one slot
        // would overwrite each other.
        if (it == slot_of.end() || taken[it->second]) return false;
        taken[it->second] = true;
        return true;
      },
      &first_at);
  // A slot stays empty when its id named no file row; the block below skips it.
  std::vector<std::optional<qtui::PreparationRow>> moved(slot_of.size());
  std::optional<std::size_t> insert_index;
  if (first_at != PreparationList::npos) insert_index = first_at;
  std::unordered_map<std::string, std::string> memberships;
  for (auto& row : files) {
    const auto it = slot_of.find(row.id);
    // Copied before the row is moved and given its new id, because the store map needs the old
    // one.
    const std::string file_id = row.id;
    qtui::PreparationRow nest_file = std::move(row);
    nest_file.id = make_nestfile_id(key, file_id);
    nest_file.parent_id = nest_id;
    nest_file.set_kind(qtui::PreparationRowKind::nest_file);
    nest_file.nest_mode = mode;
    nest_file.single_copy_edit_available = false;
    nest_file.edit_single_copy_active = false;
    // A damaged file keeps its cause: it is what leaves it out of the nest's
    // count now and after a restart, when the reader finds it again.
    if (!nest_file.warning) nest_file.detail_text.clear();
    memberships.emplace(file_id, nest_file.id);
    moved[it->second] = std::move(nest_file);
  }
  // The per-row stores follow the files in one go.
  change_row_store_ids(areas, RowIdChange::enter_nest, memberships);
  // Leaves before a nest row exists, so a request that matched nothing adds no empty nest.
  if (!insert_index) return {};

  qtui::PreparationRow nest;
  nest.id = nest_id;
  nest.set_kind(qtui::PreparationRowKind::nest);
  // The new nest is not in the list yet, so the default name is numbered from the other nests and
  // the outputs.
  nest.title = title.empty() ? default_gang_sheet_name(areas) : title;
  nest.subtitle = mode;
  nest.nest_mode = mode;
  nest.expanded = expanded;

  std::vector<qtui::PreparationRow> block;
  std::vector<std::string> new_ids;
  // One more than the slots, for the nest row that leads its files.
  block.reserve(moved.size() + 1);
  block.push_back(std::move(nest));
  for (auto& nest_file : moved) {
    if (!nest_file) continue;
    new_ids.push_back(nest_file->id);
    block.push_back(std::move(*nest_file));
  }
  areas.preparation().insert(*insert_index, std::move(block));

  // Runs after the insertion, since the count in the nest's text is taken from the list.
  refresh_nest_subtitles(areas);
  // The new nest becomes the whole selection before the preview is rebuilt from it.
  areas.runtime_state().set_preparation_selection({nest_id}, nest_id, "", false);
  areas.runtime_state().clear_output_selection();
  if (refresh_preview) rebuild_preview_from_selection(areas);

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Only slow or large moves are traced: 25 ms or 25 requested ids is enough, 24 of both is not.
  if (ms.count() > 24 || file_ids.size() > 24) {
    append_runtime_trace_line(
        "event=move_files_to_nest ms=" + std::to_string(ms.count()) + " requested=" + std::to_string(file_ids.size()) +
        " moved=" + std::to_string(new_ids.size()) + " before_rows=" + std::to_string(before_rows) + " after_rows=" +
        std::to_string(areas.preparation().size()) + " insert_index=" + std::to_string(*insert_index) +
        " expanded=" + (expanded ? "1" : "0") + " refresh_preview=" + (refresh_preview ? "1" : "0"));
  }
  return new_ids;
}

// The target decides the direction. A nest row takes the rows in; with another row or an unknown
// id as target, the nest files among the rows leave their nests and other rows are passed over.
qtui::CommandResult move_rows_out_of_nest(RuntimeAreas& areas, const std::vector<std::string>& row_ids,
                                          const std::string& target_id) {
  if (row_ids.empty()) {
    return qtui::make_failed_command_result("Move preparation request has no rows.", "product_gui_runtime.move_empty");
  }
  const auto* target = find_preparation_row(areas, target_id);
  if (target != nullptr && target->row_kind() == qtui::PreparationRowKind::nest) {
    // Key and title are copied first, because the moves below change the list and `target` may
    // then no longer point at the row.
    const std::string key = nest_key_of(*target);
    const std::string title = row_display_title(*target);
    std::size_t moved = 0;
    for (const auto& id : row_ids) {
      // Each move is made unannounced, so that one message with the total follows. Status 0 counts
      // as moved.
      if (add_to_nest(areas, id, key, false).status == 0) ++moved;
    }
    rebuild_preview_from_selection(areas);
    if (moved == 0) return ok_result_and_notify(areas, "product_gui_runtime.move_preparation");
    return succeeded(areas, "Moved " + std::to_string(moved) + " file(s) to nest: " + title,
                             "product_gui_runtime.move_preparation");
  }
  std::size_t moved = 0;
  for (const auto& id : row_ids) {
    // Looked up afresh for each id: the previous removal erased and appended rows, so an older
    // pointer could be stale.
    const auto* row = find_preparation_row(areas, id);
    if (row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest_file &&
        remove_file_from_nest(areas, id).status == 0)
      ++moved;
  }
  if (moved == 0) return ok_result_and_notify(areas, "product_gui_runtime.move_no_target");
  // Done once here for the whole drag, as remove_file_from_nest does not rebuild the preview.
  rebuild_preview_from_selection(areas);
  // One move already reported itself with the file's title.
  if (moved == 1) return ok_result_and_notify(areas, "product_gui_runtime.move_out_of_nest");
  return succeeded(areas, "Moved " + std::to_string(moved) + " file(s) out of nest.",
                           "product_gui_runtime.move_out_of_nest");
}

std::string take_file_out_of_nest(RuntimeAreas& areas, const std::string& nest_file_id, const std::string& reason) {
  const std::size_t at = areas.preparation().position(nest_file_id);
  const qtui::PreparationRow* it = at == PreparationList::npos ? nullptr : &areas.preparation().rows()[at];
  if (it == nullptr || it->row_kind() != qtui::PreparationRowKind::nest_file) return {};
  // The nest id and the freed row are copied out now, since erasing the row ends the use of `it`.
  const std::string nest_id = it->parent_id;
  qtui::PreparationRow file = freed_file_row(*it);
  // The freed file drops the nest's mode here, unlike in ungroup_nest.
  file.nest_mode.clear();
  // A file the reader refused keeps its cause.
  if (!reason.empty() && !file.warning) file.detail_text = reason;
  change_row_store_ids(areas, RowIdChange::leave_nest, nest_file_id, file.id);
  // Kept for the answer, because the row is moved into the list below.
  std::string file_id = file.id;
  // `at` must still be this row's position, so nothing before this line may add, remove or reorder
  // rows.
  areas.preparation().erase_at(at);
  areas.preparation().push(std::move(file));

  // Checked after the erase, or the leaving file would still count. The nest's job settings go
  // with its row.
  if (!has_nest_files(areas.preparation().rows(), nest_id)) {
    areas.preparation().erase_if(
        [&](const auto& row) { return row.id == nest_id && row.row_kind() == qtui::PreparationRowKind::nest; });
    areas.row_stores().erase_job_settings(nest_id);
  }
  return file_id;
}

qtui::CommandResult remove_file_from_nest(RuntimeAreas& areas, const std::string& nest_file_id) {
  const qtui::PreparationRow* it = find_preparation_row(areas, nest_file_id);
  if (it == nullptr || it->row_kind() != qtui::PreparationRowKind::nest_file) {
    return qtui::make_failed_command_result("Remove-from-nest target file is missing.",
                                            "product_gui_runtime.nest_remove_target_missing");
  }
  // The title is needed for the message, but the row is erased by the next call.
  const std::string title = row_display_title(*it);
  const std::string file_id = take_file_out_of_nest(areas, nest_file_id, {});
  // The selection moves to the id the file has outside the nest; the nest-file id no longer names
  // a row.
  areas.runtime_state().set_preparation_selection({file_id}, "", "", false);
  refresh_nest_subtitles(areas);
  return succeeded(areas, "Moved out of nest: " + title, "product_gui_runtime.nest_remove");
}

// Collects the freed copies first and changes the list only after the loop, since erasing rows
// while walking them would break the walk.
qtui::CommandResult ungroup_nest(RuntimeAreas& areas, const std::string& nest_id) {
  const auto* nest = find_preparation_row(areas, nest_id);
  if (nest == nullptr || nest->row_kind() != qtui::PreparationRowKind::nest) {
    return qtui::make_failed_command_result("Ungroup target nest is missing.",
                                            "product_gui_runtime.ungroup_target_missing");
  }
  std::vector<qtui::PreparationRow> freed;
  std::set<std::string> freed_ids;
  for (const auto& row : areas.preparation().rows()) {
    if (!row.is_nest_file_of(nest_id)) continue;
    // The file keeps the nest mode it printed with.
    freed.push_back(freed_file_row(row));
    update_nest_membership(areas, row.id, freed.back().id);
    freed_ids.insert(freed.back().id);
  }
  // Nest and nest files go in one pass, so no nest file is left pointing at a missing parent.
  areas.preparation().erase_if([&](const auto& row) { return row.id == nest_id || row.is_nest_file_of(nest_id); });
  // The size is read after the erase, so the files land at the end of the shortened list.
  areas.preparation().insert(areas.preparation().size(), std::move(freed));
  areas.runtime_state().set_preparation_selection(std::move(freed_ids), "", "", false);
  rebuild_preview_from_selection(areas);
  return succeeded(areas, "Nest ungrouped.", "product_gui_runtime.ungroup_nest");
}

// Gathers the ids that go, lets the hot-folder side finish, erases the rows, then clears stores
// and selection under the same ids. With a nest n of f1 and f2, removing f1 leaves n in place;
// removing f2 afterwards takes n too.
bool remove_preparation_row(RuntimeAreas& areas, const std::string& id, const std::string& reason,
                            bool finalize_hotfolder_sources) {
  const auto* row = find_preparation_row(areas, id);
  // Copied now, as the row is gone when its nest is checked for remaining files.
  const std::string parent_nest =
      row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest_file ? row->parent_id : std::string();
  // The id is in the set even without a row, so stores and selection left under it are still
  // cleared, though the answer is then false.
  std::set<std::string> removed{id};
  if (row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest) {
    for (const auto& other : areas.preparation().rows()) {
      if (other.is_nest_file_of(id)) removed.insert(other.id);
    }
  }
  // The hot-folder side still needs the rows to find their sources.
  if (finalize_hotfolder_sources) areas.hotfolder_link().finish_sources_of_removed_rows(removed, reason);

  const std::size_t before = areas.preparation().size();
  areas.preparation().erase_if([&](const auto& other) { return removed.count(other.id) != 0; });
  if (!parent_nest.empty() && !has_nest_files(areas.preparation().rows(), parent_nest)) {
    areas.preparation().erase_if([&](const auto& other) { return other.id == parent_nest; });
    // The emptied nest joins the set, so the loop below clears its stores and selection as well.
    removed.insert(parent_nest);
  }
  // Compares sizes from before both erases.
  const bool rows_went = areas.preparation().size() != before;
  if (rows_went) areas.preparation().rearranged();

  auto& selection = areas.runtime_state();
  for (const auto& removed_id : removed) {
    selection.selected_preparation_ids.erase(removed_id);
    erase_row_stores(areas, removed_id);
  }
  // The selection's first ids are kept apart from the selected set and would otherwise name a row
  // that is gone.
  if (removed.count(selection.selection_first_id) != 0) selection.selection_first_id.clear();
  if (removed.count(selection.selection_first_nest_id) != 0) selection.selection_first_nest_id.clear();
  refresh_nest_subtitles(areas);
  // The previews answer in the next poll, once for every row that went
  // before it (answer_rows_gone).
  if (rows_went) selection.changes().note(RuntimeChange::rows_removed, removed);
  return rows_went;
}

}  // namespace qor::gui::runtime
