// The nest the selection is about.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"

namespace qor::gui::runtime {

const qtui::PreparationRow* selected_nest_row(const RuntimeAreas& areas) {
  const auto& selection = areas.runtime_state();
  const qtui::PreparationRow* candidate = nullptr;
  if (!selection.selection_first_nest_id.empty()) {
    const auto* row = find_preparation_row(areas, selection.selection_first_nest_id);
    if (row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest) candidate = row;
  }
  const auto& ids = selection.selected_preparation_ids;
  if (ids.empty()) return candidate;
  // The first selected id, in id order, whose row is a nest. A selection
  // about as long as the list (an import selects every new row) is matched
  // against the list's nests, which are few, instead of looked up id by id:
  // this runs for every preview result a poll applies.
  if (ids.size() * 8 > areas.preparation().size()) {
    const qtui::PreparationRow* first = nullptr;
    for (const auto& row : areas.preparation().rows()) {
      if (row.row_kind() != qtui::PreparationRowKind::nest || (first != nullptr && !(row.id < first->id)) ||
          ids.count(row.id) == 0)
        continue;
      // A lookup finds an id's first row only.
      if (find_preparation_row(areas, row.id) == &row) first = &row;
    }
    if (first != nullptr) return first;
  } else {
    for (const auto& id : ids) {
      const auto* row = find_preparation_row(areas, id);
      if (row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest) return row;
    }
  }
  if (candidate != nullptr) return candidate;
  for (const auto& id : ids) {
    if (const auto* row = find_preparation_row(areas, id)) return row;
  }
  return nullptr;
}

bool row_needs_nesting_preview(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  if (row.row_kind() == qtui::PreparationRowKind::nest) return true;
  return row.row_kind() == qtui::PreparationRowKind::file &&
         (row.nest_mode == "vector" || row.nest_mode == "vector_grouped") && row.quantity > 1 &&
         row.id != areas.runtime_state().selection_extra_id;
}

bool row_in_selected_nest(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const auto* preview_row = selected_nest_row(areas);
  if (preview_row == nullptr || !row_needs_nesting_preview(areas, *preview_row)) return false;
  if (preview_row->row_kind() == qtui::PreparationRowKind::nest) return row.is_nest_file_of(preview_row->id);
  if (preview_row->row_kind() == qtui::PreparationRowKind::file)
    return row.row_kind() == qtui::PreparationRowKind::file && row.id == preview_row->id;
  return false;
}

}  // namespace qor::gui::runtime
