#include "gui/runtime/workspace/preparation_lookups.h"

#include <algorithm>

namespace qor::gui::runtime {

std::string row_display_title(const qtui::PreparationRow& row) {
  if (!row.title.empty()) return row.title;
  if (!row.id.empty()) return row.id;
  return "item";
}

std::string single_line_text(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  const auto is_space = [](char c) { return c == ' ' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string remove_rows_from_list(const qtui::PreparationRow& row, const std::vector<qtui::PreparationRow>& rows) {
  const std::string title = row_display_title(row);
  if (row.kind == "nest") {
    const auto files = std::count_if(rows.begin(), rows.end(), [&](const qtui::PreparationRow& other) {
      return other.kind == "nest_file" && other.parent_id == row.id;
    });
    return "Removed nest: " + title + " (" + std::to_string(files) + " file(s)).";
  }
  if (row.kind == "nest_file") return "Removed from nest: " + title;
  return "Removed from list: " + title;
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
