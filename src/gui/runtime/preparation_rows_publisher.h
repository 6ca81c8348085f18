#pragma once

// The preparation rows as the window was last shown them, each with the list
// revision at which it last changed, so that a poll hands the window only the
// rows that changed and, when rows came, went or moved, the new order.
// A poll offers every row it shows, in order; a row equal to the one shown
// before costs a comparison and no copy. UI thread only.

#include "gui/runtime/main_window_snapshot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qor::gui::runtime {

// Every field of the two rows is the same; pixels count as the same when
// they are the same shared buffer or equal own words.
bool same_preparation_row(const qtui::PreparationRow& a, const qtui::PreparationRow& b);

class PreparationRowsPublisher {
 public:
  PreparationRowsPublisher();

  // A new poll: the rows follow through offer(), then finish().
  void begin();
  // The poll's next row, as the snapshot shows it. Its contents may be
  // swapped with the stale copy it replaces: the caller reuses `row` as
  // scratch and must not read it afterwards.
  void offer(qtui::PreparationRow& row);
  // Ends the poll; the list's version after it.
  qtui::PreparationListVersion finish();

  qtui::PreparationListVersion version() const { return {list_, revision_}; }
  // The rows as last published, in order.
  std::size_t size() const { return rows_.size(); }

  // Fills the snapshot's preparation part for a window that shows `known`:
  // only what changed since, when `known` is an earlier state of this list;
  // otherwise the whole list.
  void fill(qtui::MainWindowSnapshot& snapshot, const qtui::PreparationListVersion& known) const;

 private:
  struct Entry {
    qtui::PreparationRow row;
    std::uint64_t revision = 0;
  };
  void start_reorder();
  void take_into_next(qtui::PreparationRow& row);

  std::uint64_t list_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t order_revision_ = 0;
  std::vector<Entry> rows_;

  // The poll in progress.
  std::uint64_t pending_ = 0;
  std::size_t position_ = 0;
  bool changed_ = false;
  bool reordered_ = false;
  bool appended_ = false;
  std::vector<Entry> next_;
  std::unordered_map<std::string_view, std::size_t> unclaimed_;  // ids into rows_, from position_ on
};

}  // namespace qor::gui::runtime
