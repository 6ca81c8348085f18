// The nest the selection is about.

#include "gui/runtime/product_runtime_service.h"

namespace qor::gui::runtime {

const qtui::PreparationRow* ProductQtRuntimeService::selected_nest_row() const {
  const auto& selection = runtime_state;
  const qtui::PreparationRow* candidate = nullptr;
  if (!selection.selection_first_nest_id.empty()) {
    const auto* row = find_preparation_row(selection.selection_first_nest_id);
    if (row != nullptr && row->kind == "nest") candidate = row;
  }
  const auto& ids = selection.selected_preparation_ids;
  if (ids.empty()) return candidate;
  for (const auto& id : ids) {
    const auto* row = find_preparation_row(id);
    if (row != nullptr && row->kind == "nest") return row;
  }
  if (candidate != nullptr) return candidate;
  for (const auto& id : ids) {
    if (const auto* row = find_preparation_row(id)) return row;
  }
  return nullptr;
}

bool ProductQtRuntimeService::row_needs_nesting_preview(const qtui::PreparationRow& row) const {
  if (row.kind == "nest") return true;
  return row.kind == "file" && (row.nest_mode == "vector" || row.nest_mode == "vector_grouped") &&
         row.quantity > 1 && row.id != runtime_state.selection_extra_id;
}

bool ProductQtRuntimeService::row_in_selected_nest(const qtui::PreparationRow& row) const {
  const auto* preview_row = selected_nest_row();
  if (preview_row == nullptr || !row_needs_nesting_preview(*preview_row)) return false;
  if (preview_row->kind == "nest") return row.kind == "nest_file" && row.parent_id == preview_row->id;
  if (preview_row->kind == "file") return row.kind == "file" && row.id == preview_row->id;
  return false;
}

}  // namespace qor::gui::runtime
