/*
 * Derives messages, id strings and selections from the rows and ids a caller passes in, keeping
 * nothing between calls. A nest's id is a prefix plus its key and a nest file's id embeds the same
 * key, so the functions that build ids and those that strip them must agree on one format. The two
 * functions that take a list of ids index the rows first and then walk the ids, so an id without a
 * fitting row drops out.
 */
#include "gui/runtime/workspace/preparation_lookups.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
  // Form feeds and vertical tabs are trimmed at the ends but stay inside the text, since the loop
  // above does not replace them.
  const auto is_space = [](char c) { return c == ' ' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  // When the text is only white space, begin has met end, which is at most the size, so substr
  // gives an empty text and does not throw.
  return text.substr(begin, end - begin);
}

std::string remove_rows_from_list(const qtui::PreparationRow& row, const std::vector<qtui::PreparationRow>& rows) {
  const std::string title = row_display_title(row);
  if (row.row_kind() == qtui::PreparationRowKind::nest) {
    const auto files = std::count_if(rows.begin(), rows.end(),
                                     [&](const qtui::PreparationRow& other) { return other.is_nest_file_of(row.id); });
    return "Removed nest: " + title + " (" + std::to_string(files) + " file(s)).";
  }
  if (row.row_kind() == qtui::PreparationRowKind::nest_file) return "Removed from nest: " + title;
  return "Removed from list: " + title;
}

namespace {

constexpr std::string_view kNestPrefix = "nest:";

std::string strip_nest_prefix(const std::string& id) {
  if (id.size() >= kNestPrefix.size() && id.compare(0, kNestPrefix.size(), kNestPrefix) == 0) {
    return id.substr(kNestPrefix.size());
  }
  return id;
}

}  // namespace

std::string make_nest_id(const std::string& nest_key) { return std::string(kNestPrefix) + nest_key; }

std::string make_nestfile_id(const std::string& nest_key, const std::string& file_id) {
  return "nestfile:" + nest_key + ":" + file_id;
}

std::string nest_key_of(const qtui::PreparationRow& row) { return strip_nest_prefix(row.id); }

void toggle_in_string_set(std::set<std::string>& set, const std::string& text) {
  if (text.empty()) return;
  if (set.erase(text) == 0) set.insert(text);
}

std::vector<std::string> unique_row_ids(const std::vector<qtui::PreparationRow>& rows,
                                        const std::vector<std::string>& ids) {
  std::unordered_set<std::string> files;
  for (const auto& row : rows) {
    if (row.row_kind() == qtui::PreparationRowKind::file) files.insert(row.id);
  }
  std::vector<std::string> result;
  std::unordered_set<std::string> taken;
  for (const auto& id : ids) {
    // The file test comes first, and insert reports false for a repeat, so an id keeps its first
    // place: with files a and b, the ids b, x, a, b give b, a.
    if (files.count(id) != 0 && taken.insert(id).second) result.push_back(id);
  }
  return result;
}

std::string nestfile_id_for_row(const qtui::PreparationRow& row, const std::string& parent_id) {
  // An empty file part yields the bare prefix with its closing colon. For parent nest:7 that is
  // "nestfile:7:", so nestfile:7:a gives a, while nestfile:71:a does not match and comes back
  // whole. Since the key is given and not searched for, a file id that itself holds colons
  // survives.
  const std::string prefix = make_nestfile_id(strip_nest_prefix(parent_id), "");
  if (row.id.rfind(prefix, 0) != 0) return row.id;
  return row.id.substr(prefix.size());
}

PreparationSelectionResult apply_selection_ids(const std::vector<qtui::PreparationRow>& rows,
                                               const std::vector<std::string>& ids) {
  // One index instead of a scan per id; the first row with an id wins, as in every lookup.
  std::unordered_map<std::string_view, const qtui::PreparationRow*> by_id;
  by_id.reserve(rows.size());
  // The keys are views of the rows' own id strings and the values point into the vector, so the
  // index holds only while rows stays unchanged.
  for (const auto& row : rows) by_id.emplace(row.id, &row);
  auto find = [&](const std::string& id) -> const qtui::PreparationRow* {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  };
  PreparationSelectionResult result;
  std::set<std::string> selected_nests;
  // Nest files wait here until all ids were seen, because their nest may come later: nestfile:7:a
  // followed by nest:7 must select the nest alone.
  std::vector<const qtui::PreparationRow*> nest_files;
  for (const auto& id : ids) {
    const auto* row = find(id);
    if (row == nullptr) continue;
    if (row->row_kind() == qtui::PreparationRowKind::nest) {
      result.ids.insert(row->id);
      selected_nests.insert(row->id);
      // First in the order of ids, not in the sorted order of the set: for nest:9, nest:1 it is
      // nest:9.
      if (result.nest_id.empty()) result.nest_id = row->id;
    } else if (row->row_kind() == qtui::PreparationRowKind::nest_file) {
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
