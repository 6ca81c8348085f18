#pragma once

// The preparation list of the runtime service: its rows in display order,
// their index by id, the marks of what changed since the window was last
// shown the rows, and the state of that incremental publication (the rows
// as shown, what every row was built from, the kinds counted, the selection
// sent and the rows the window reported in view).
//
// UI thread only: the service's thread builds it, calls it and destroys it.
//
// One rule for the rows: a mutable row is had only through a door that
// marks it (edit, edit_each, edit_all), and rows come, go or move only
// through the doors below, which mark the list rearranged where they must.
// A row taken out (extract_if) is no longer the list's to mark.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/preparation_rows_publisher.h"
#include "gui/runtime/workspace/row_index.h"
#include "settings/job_settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

class PreparationList {
 public:
  using Row = qtui::PreparationRow;
  using Rows = std::vector<Row>;
  static constexpr std::size_t npos = PreparationRowIndex::npos;

  PreparationList() = default;
  PreparationList(const PreparationList&) = delete;
  PreparationList& operator=(const PreparationList&) = delete;

  // The rows in display order.
  const Rows& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The first row with the id, or null; the same cost at 10 rows and 10,000.
  const Row* find(const std::string& id) const;
  // Its position, or npos.
  std::size_t position(const std::string& id) const { return index_.find(rows_, id); }

  // The row with the id to edit in place, or null; the row is marked.
  Row* edit(const std::string& id);
  // The row at the position (below size()) to edit in place; it is marked.
  Row& edit_at(std::size_t at);
  // `edit` on every row that `wants` picks (each row is asked once, in
  // order); each of them is marked.
  void edit_each(const std::function<bool(const Row&)>& wants, const std::function<void(Row&)>& edit);
  // `edit` on every row; every row is built again on the next poll.
  void edit_all(const std::function<void(Row&)>& edit);

  // The row goes at the end of the list (no other row moves).
  const Row& push(Row row);
  // The rows go before position `at` (the end when past it).
  void insert(std::size_t at, Rows block);
  void insert(std::size_t at, Row row);
  // The row at `from` goes to position `to`, the rows between move up or
  // down by one; nothing happens when either is past the end.
  void move(std::size_t from, std::size_t to);
  // Removes the row at the position; false when there is none.
  bool erase_at(std::size_t at);
  // Removes every row that `drop` picks; the count removed.
  std::size_t erase_if(const std::function<bool(const Row&)>& drop);
  // Takes out every row that `take` picks (each row is asked once, in
  // order) and hands them over in list order; `first_at` gets the position
  // among the rows kept at which the first one stood (npos when none).
  Rows extract_if(const std::function<bool(const Row&)>& take, std::size_t* first_at = nullptr);
  // The list becomes `rows`, each built again on the next poll.
  void assign(Rows rows);
  void clear() { assign({}); }

  // The row was edited through a reference, or something its shown form is
  // made from changed (its file metadata, size, crop, job settings, a RIP).
  void mark_changed(const std::string& id) {
    marks_.row(id);
    ++changes_;
  }
  // Rows were inserted, removed, moved or re-keyed elsewhere than at the end.
  void rearranged() {
    marks_.rearranged = true;
    ++changes_;
  }
  // Counts every edit, mark and arrangement through the doors above, so a
  // saver sees that the list changed without comparing it.
  std::uint64_t changes() const { return changes_; }
  // Every row is built again on the next poll.
  void mark_all_changed();

  // What every shown row is made from, as of a poll.
  struct PublishedInputs {
    bool background_work = false;
    JobSettings job_base;
    std::string display_units;
    std::set<std::string> ripping;
  };
  // Whether the window lists a row, and the row as the window shows it.
  using ShownTest = std::function<bool(const Row&)>;
  using BuildShown = std::function<void(const Row& row, const PublishedInputs& inputs, Row& shown)>;
  // Hands the publisher the rows the window shows, as it shows them: the
  // marked ones, the new ones at the end, or, when rows moved or what every
  // row is made from changed, a walk of the list. `live` are rows whose
  // shown form follows state that no edit of the row marks: they are built
  // on every poll, and once more after they left it. Then the marks go.
  // Where the check is on, the rows published are compared with a walk that
  // builds every row, and a difference is noted as a fault.
  void publish(PublishedInputs inputs, std::vector<std::string> live, const ShownTest& shown,
               const BuildShown& build);
  // The rows as the window was last shown them.
  const PreparationRowsPublisher& published() const { return publisher_; }

  // The window that asks for the snapshot being built shows this state of
  // the list (an empty version: nothing of it).
  void note_window_shows(const qtui::PreparationListVersion& known) { window_shows_ = known; }
  // The snapshot's preparation part for that window.
  void fill(qtui::MainWindowSnapshot& snapshot) const { publisher_.fill(snapshot, window_shows_); }

  // The rows of a kind as of the last poll.
  std::size_t kind_count(qtui::PreparationRowKind kind) const {
    return kind_counts_.at(static_cast<std::size_t>(kind));
  }

  // The selection the window is sent for the selected ids: made by `make`
  // again when they changed or rows came or moved since it was last made.
  const std::vector<std::string>& shown_selection(const std::set<std::string>& selected,
                                                  const std::function<std::vector<std::string>()>& make);

  // The rows the window last reported in view.
  void set_rows_in_view(std::set<std::string> ids) { rows_in_view_ = std::move(ids); }
  bool in_view(const std::string& id) const { return rows_in_view_.count(id) != 0; }

 private:
  void check_published(const ShownTest& shown, const BuildShown& build) const;

  Rows rows_;
  std::uint64_t changes_ = 0;
  PreparationRowIndex index_;
  // The rows edited or moved since the last poll.
  PreparationRowMarks marks_;
  PreparationRowsPublisher publisher_;
  qtui::PreparationListVersion window_shows_;
  Row scratch_;
  std::optional<PublishedInputs> published_inputs_;
  // The list's length at the last poll.
  std::size_t published_rows_ = 0;
  // The rows built on every poll at the last one.
  std::vector<std::string> published_live_;
  std::array<std::size_t, 4> kind_counts_{};  // by the kind's value
  // The selection last sent, beside the selected ids it was made from.
  std::optional<std::pair<std::set<std::string>, std::vector<std::string>>> shown_selection_;
  std::set<std::string> rows_in_view_;
};

}  // namespace qor::gui::runtime
