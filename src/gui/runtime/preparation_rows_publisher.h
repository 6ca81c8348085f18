#pragma once

// The preparation rows as the window was last shown them, each with the list
// revision at which it last changed, so that a poll hands the window only the
// rows that changed and, when rows came, went or moved, the new order.
// A poll either walks every row it shows, in order (a row equal to the one
// shown before costs a comparison and no copy; a row known unchanged costs a
// lookup), or names only the rows it rebuilt and the rows new at the end of
// the list: then it costs what changed, whatever the length of the list.
// UI thread only.

#include "gui/runtime/main_window_snapshot.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// Every field of the two rows is the same; pixels count as the same when
// they are the same shared buffer or equal own words.
bool same_preparation_row(const qtui::PreparationRow& a, const qtui::PreparationRow& b);

// What changed in the service's rows since they were last published: the
// rows edited, whether rows were inserted, removed, moved or re-keyed
// anywhere but at the end, and whether everything must be built again.
struct PreparationRowMarks {
  std::unordered_set<std::string> rows;
  bool rearranged = false;
  bool everything = false;

  void row(const std::string& id) {
    if (!everything) rows.insert(id);
  }
  void clear() {
    rows.clear();
    rearranged = false;
    everything = false;
  }
};

// The incremental poll beside a walk that builds every row: on in builds
// with assertions and wherever a test turns it on. A difference is a row
// edit that nobody marked; it is logged and counted.
bool preparation_publish_check_enabled();
void set_preparation_publish_check(bool on);
void note_preparation_publish_fault(const std::string& what);
std::size_t preparation_publish_faults();
std::string last_preparation_publish_fault();

class PreparationRowsPublisher {
 public:
  PreparationRowsPublisher();

  // A new poll that walks the list: every shown row follows in order,
  // through offer() or offer_kept(), then finish().
  void begin();
  // A new poll that walks nothing: rows shown before are replaced in place
  // (replace()), rows new at the end follow through offer(), then finish().
  void begin_in_place();
  // The poll's next row, as the snapshot shows it; in place, a row new at
  // the end. Its contents may be swapped with the stale copy it replaces:
  // the caller reuses `row` as scratch and must not read it afterwards.
  void offer(qtui::PreparationRow& row);
  // Walking: the next row is the one shown before under this id, unchanged.
  // False when no row with the id is shown: the caller offers it built.
  bool offer_kept(const std::string& id);
  // In place: the shown row with the row's id becomes `row` (same rules of
  // scratch as offer). False when no row with the id is shown.
  bool replace(qtui::PreparationRow& row);
  // Ends the poll; the list's version after it.
  qtui::PreparationListVersion finish();

  qtui::PreparationListVersion version() const { return {list_, revision_}; }
  // The rows as last published, in order.
  std::size_t size() const { return rows_.size(); }
  const qtui::PreparationRow& row(std::size_t i) const { return rows_[i].row; }
  // The shown row with the id, or null.
  const qtui::PreparationRow* shown(const std::string& id) const;
  // No two shown rows share an id (the in-place poll names rows by id).
  bool ids_unique() const { return ids_unique_; }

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
  void append(qtui::PreparationRow& row);
  void changed(Entry& entry);
  void index_rows();
  void compact_changes();

  std::uint64_t list_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t order_revision_ = 0;
  std::vector<Entry> rows_;
  // Position of each shown row by id (the first of a repeated id).
  std::unordered_map<std::string, std::size_t> positions_;
  bool ids_unique_ = true;
  // Each change of a row as (revision, id), in revision order; a row's
  // latest record is the one whose revision is the row's own.
  std::vector<std::pair<std::uint64_t, std::string>> changes_;

  // The poll in progress.
  std::uint64_t pending_ = 0;
  std::size_t position_ = 0;
  bool walking_ = false;
  bool changed_ = false;
  bool reordered_ = false;
  bool appended_ = false;
  std::vector<Entry> next_;
  std::unordered_map<std::string_view, std::size_t> unclaimed_;  // ids into rows_, from position_ on
};

}  // namespace qor::gui::runtime
