#pragma once

// Positions of the preparation rows by id, so that a lookup costs the same
// at 10 rows and at 10,000. The rows stay a plain vector that every part of
// the service edits in place; the index never trusts itself: an entry is
// used only when the row at its position still carries the id, a stale one
// rebuilds the index, rows appended since the last look are added, and an
// id the index does not know is searched for once in the rows themselves
// (an id may have been changed in place). UI thread only.

#include "gui/runtime/main_window_snapshot.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor::gui::runtime {

class PreparationRowIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The position of the first row with the id, or npos.
  std::size_t find(const std::vector<qtui::PreparationRow>& rows, const std::string& id) const;

 private:
  void rebuild(const std::vector<qtui::PreparationRow>& rows) const;
  void add_tail(const std::vector<qtui::PreparationRow>& rows) const;

  mutable std::unordered_map<std::string, std::size_t> positions_;
  mutable std::size_t indexed_ = 0;  // rows [0, indexed_) are in positions_
};

}  // namespace qor::gui::runtime
