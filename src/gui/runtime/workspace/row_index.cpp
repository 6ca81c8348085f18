// The preparation rows' index by id.

#include "gui/runtime/workspace/row_index.h"

#include <algorithm>

namespace qor::gui::runtime {

void PreparationRowIndex::rebuild(const std::vector<qtui::PreparationRow>& rows) const {
  positions_.clear();
  indexed_ = 0;
  add_tail(rows);
}

void PreparationRowIndex::add_tail(const std::vector<qtui::PreparationRow>& rows) const {
  if (indexed_ > rows.size()) {
    rebuild(rows);
    return;
  }
  positions_.reserve(rows.size());
  // emplace keeps an earlier row of the same id: the first in list order wins.
  for (; indexed_ < rows.size(); ++indexed_) positions_.emplace(rows[indexed_].id, indexed_);
}

std::size_t PreparationRowIndex::find(const std::vector<qtui::PreparationRow>& rows, const std::string& id) const {
  const auto hit = [&]() -> std::size_t {
    const auto it = positions_.find(id);
    if (it == positions_.end()) return npos;
    return it->second < rows.size() && rows[it->second].id == id ? it->second : npos - 1;
  };
  std::size_t at = hit();
  if (at == npos - 1 || indexed_ > rows.size()) {
    // Rows went, moved or were renamed since the index was built.
    rebuild(rows);
    at = hit();
  } else if (at == npos && indexed_ < rows.size()) {
    add_tail(rows);
    at = hit();
  }
  if (at < rows.size()) return at;
  // Unknown here: a row whose id was changed in place carries it now, or no row does.
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
  if (it == rows.end()) return npos;
  rebuild(rows);
  return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace qor::gui::runtime
