#include "gui/runtime/workspace/preparation_lookups.h"

#include <algorithm>

namespace qor::gui::runtime {

std::string row_display_title(const qtui::PreparationRow& row) {
  if (!row.title.empty()) return row.title;
  if (!row.id.empty()) return row.id;
  return "item";
}

std::string nestfile_id_for_row(const qtui::PreparationRow& row, const std::string& parent_id) {
  const std::string nest_prefix = "nest:";
  const std::string key = parent_id.rfind(nest_prefix, 0) == 0 ? parent_id.substr(nest_prefix.size()) : parent_id;
  const std::string prefix = "nestfile:" + key + ":";
  if (row.id.rfind(prefix, 0) != 0) return row.id;
  return row.id.substr(prefix.size());
}

PreparationSelectionResult apply_selection_ids(const std::vector<qtui::PreparationRow>& rows,
                                               const std::vector<std::string>& ids) {
  auto find = [&](const std::string& id) -> const qtui::PreparationRow* {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
    return it == rows.end() ? nullptr : &*it;
  };
  PreparationSelectionResult result;
  std::set<std::string> selected_nests;
  std::vector<const qtui::PreparationRow*> nest_files;
  for (const auto& id : ids) {
    const auto* row = find(id);
    if (row == nullptr) continue;
    if (row->kind == "nest") {
      result.ids.insert(row->id);
      selected_nests.insert(row->id);
      if (result.nest_id.empty()) result.nest_id = row->id;
    } else if (row->kind == "nest_file") {
      nest_files.push_back(row);
    } else {
      result.ids.insert(row->id);
    }
  }
  for (const auto* row : nest_files) {
    if (selected_nests.count(row->parent_id) != 0) continue;
    result.ids.insert(row->id);
    if (result.nest_file_id.empty()) result.nest_file_id = row->id;
  }
  return result;
}

}  // namespace qor::gui::runtime
