// The preparation list: its rows, their marks and their publication.

#include "gui/runtime/workspace/preparation_list.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace qor::gui::runtime {

const qtui::PreparationRow* PreparationList::find(const std::string& id) const {
  const std::size_t at = index_.find(rows_, id);
  return at == npos ? nullptr : &rows_[at];
}

// The row is marked before the caller changes it, so the edit must be done before the next
// publish, which clears the marks. The pointer holds only until rows are added, moved or removed.
qtui::PreparationRow* PreparationList::edit(const std::string& id) {
  const std::size_t at = index_.find(rows_, id);
  if (at == npos) return nullptr;
  marks_.row(id);
  ++changes_;
  return &rows_[at];
}

// An index past the end throws std::out_of_range, where edit answers null.
qtui::PreparationRow& PreparationList::edit_at(std::size_t at) {
  Row& row = rows_.at(at);
  marks_.row(row.id);
  ++changes_;
  return row;
}

void PreparationList::edit_each(const std::function<bool(const Row&)>& wants, const std::function<void(Row&)>& edit) {
  for (Row& row : rows_) {
    if (!wants(row)) continue;
    // Marked under the id the row has before the edit.
    marks_.row(row.id);
    ++changes_;
    edit(row);
  }
}

void PreparationList::edit_all(const std::function<void(Row&)>& edit) {
  mark_all_changed();
  for (Row& row : rows_) edit(row);
}

void PreparationList::mark_all_changed() {
  // Single marks are pointless once every row is to be built again.
  marks_.clear();
  marks_.everything = true;
  ++changes_;
}

// An added row needs no mark: publish finds it by its place past the end of the last published
// list.
const qtui::PreparationRow& PreparationList::push(Row row) {
  rows_.push_back(std::move(row));
  ++changes_;
  return rows_.back();
}

void PreparationList::insert(std::size_t at, Rows block) {
  if (block.empty()) return;
  at = std::min(at, rows_.size());
  // An insert at the end, or past it, counts as an append and leaves the published rows in place;
  // an insert before that shifts rows and needs a full walk.
  if (at < rows_.size()) rearranged();
  ++changes_;
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(block.begin()),
               std::make_move_iterator(block.end()));
}

void PreparationList::insert(std::size_t at, Row row) {
  at = std::min(at, rows_.size());
  if (at < rows_.size()) rearranged();
  ++changes_;
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
}

// The second index is where the row ends up. In A B C D, moving 0 to 2 gives B C A D, and moving 3
// to 1 gives A D B C. An index out of range changes nothing.
void PreparationList::move(std::size_t from, std::size_t to) {
  if (from >= rows_.size() || to >= rows_.size() || from == to) return;
  const auto first = rows_.begin();
  if (from < to) {
    std::rotate(first + static_cast<std::ptrdiff_t>(from), first + static_cast<std::ptrdiff_t>(from) + 1,
                first + static_cast<std::ptrdiff_t>(to) + 1);
  } else {
    std::rotate(first + static_cast<std::ptrdiff_t>(to), first + static_cast<std::ptrdiff_t>(from),
                first + static_cast<std::ptrdiff_t>(from) + 1);
  }
  rearranged();
}

bool PreparationList::erase_at(std::size_t at) {
  if (at >= rows_.size()) return false;
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
  rearranged();
  return true;
}

std::size_t PreparationList::erase_if(const std::function<bool(const Row&)>& drop) {
  const std::size_t removed = std::erase_if(rows_, [&](const Row& row) { return drop(row); });
  if (removed != 0) rearranged();
  return removed;
}

PreparationList::Rows PreparationList::extract_if(const std::function<bool(const Row&)>& take,
                                                   std::size_t* first_at) {
  Rows taken;
  Rows kept;
  kept.reserve(rows_.size());
  std::size_t first = npos;
  for (Row& row : rows_) {
    if (!take(row)) {
      kept.push_back(std::move(row));
      continue;
    }
    // The place is counted among the rows that stay: taking B and D out of A B C D gives 1, where
    // a block can be put back between A and C.
    if (first == npos) first = kept.size();
    taken.push_back(std::move(row));
  }
  if (first_at != nullptr) *first_at = first;
  if (taken.empty()) return taken;
  rows_ = std::move(kept);
  rearranged();
  return taken;
}

void PreparationList::assign(Rows rows) {
  rows_ = std::move(rows);
  mark_all_changed();
}

// The list is made again only when the selected set differs or publish has dropped the cached one.
// The reference holds until then.
const std::vector<std::string>& PreparationList::shown_selection(
    const std::set<std::string>& selected, const std::function<std::vector<std::string>()>& make) {
  if (!shown_selection_ || shown_selection_->first != selected) shown_selection_.emplace(selected, make());
  return shown_selection_->second;
}

// Brings the published rows up to date in one of two ways. When rows may have moved, come or gone,
// the whole list is walked and unchanged rows are kept; otherwise the marked and live rows are
// replaced in place and new ones appended.
void PreparationList::publish(PublishedInputs inputs, std::vector<std::string> live_now, const ShownTest& shown_in_list,
                              const BuildShown& build) {
  PreparationRowMarks& marks = marks_;
  const auto& rows = rows_;
  // What every row's shown form depends on changed: each is built again.
  if (!published_inputs_ || !publisher_.ids_unique() ||
      published_inputs_->background_work != inputs.background_work ||
      !(published_inputs_->job_base == inputs.job_base) || published_inputs_->display_units != inputs.display_units) {
    // This also covers the first publish, which has no earlier inputs, and repeated ids, since
    // rows are kept and replaced by id.
    marks.everything = true;
  }
  // A RIP that started or ended takes its rows out of the list or back.
  if (published_inputs_ && published_inputs_->ripping != inputs.ripping) marks.rearranged = true;
  // Rows live at the last publish are built once more, so one that has just stopped being live
  // does not keep its old form. The pointers lead into both lists, which must stay untouched until
  // the rows are built.
  std::vector<const std::string*> live;
  for (const auto& id : live_now) live.push_back(&id);
  for (const auto& id : published_live_) live.push_back(&id);

  const auto is_tail = [&](std::size_t at) { return at != npos && at >= published_rows_; };
  bool walk = marks.everything || marks.rearranged || rows.size() < published_rows_;
  // An edited row that came, went or changed whether it is shown (a nest
  // opened or closed, a RIP started or ended) moves rows: the list is walked.
  const auto needs_walk = [&](const std::string& id) {
    const std::size_t at = index_.find(rows, id);
    const qtui::PreparationRow* was = publisher_.shown(id);
    if (at == npos) return was != nullptr;
    // Appended rows are built by the in-place branch anyway, so they ask for no walk.
    if (is_tail(at)) return false;
    const qtui::PreparationRow& row = rows[at];
    if (shown_in_list(row) != (was != nullptr)) return true;
    return was != nullptr && row.row_kind() == qtui::PreparationRowKind::nest && was->expanded != row.expanded;
  };
  for (auto it = marks.rows.begin(); !walk && it != marks.rows.end(); ++it) walk = needs_walk(*it);
  for (std::size_t i = 0; !walk && i < live.size(); ++i) walk = needs_walk(*live[i]);
  // Rows past the end of the last poll's list are new only when none is shown already.
  for (std::size_t i = published_rows_; !walk && i < rows.size(); ++i) {
    walk = publisher_.shown(rows[i].id) != nullptr;
  }

  qtui::PreparationRow& shown = scratch_;
  const auto build_and = [&](const qtui::PreparationRow& row, auto&& hand_on) {
    build(row, inputs, shown);
    hand_on(shown);
  };
  if (walk) {
    publisher_.begin();
    std::unordered_set<std::string_view> rebuilt(live.size());
    for (const auto* id : live) rebuilt.insert(*id);
    for (const auto& row : rows) {
      if (!shown_in_list(row)) continue;
      const bool unchanged = !marks.everything && marks.rows.count(row.id) == 0 && rebuilt.count(row.id) == 0;
      // A row the publisher cannot keep, such as one newly shown, falls through and is built.
      if (unchanged && publisher_.offer_kept(row.id)) continue;
      build_and(row, [&](qtui::PreparationRow& r) { publisher_.offer(r); });
    }
  } else {
    publisher_.begin_in_place();
    const auto rebuild = [&](const std::string& id) {
      const std::size_t at = index_.find(rows, id);
      // Appended rows are left to the loop below, and a row that is not shown has nothing to
      // replace.
      if (at == npos || is_tail(at) || publisher_.shown(id) == nullptr) return;
      build_and(rows[at], [&](qtui::PreparationRow& r) { (void)publisher_.replace(r); });
    };
    for (const auto& id : marks.rows) rebuild(id);
    for (const auto* id : live) rebuild(*id);
    for (std::size_t i = published_rows_; i < rows.size(); ++i) {
      if (shown_in_list(rows[i])) build_and(rows[i], [&](qtui::PreparationRow& r) { publisher_.offer(r); });
    }
  }
  // The scratch row may hold a replaced row's images: they go now.
  scratch_ = qtui::PreparationRow{};
  publisher_.finish();
  // Kinds change only where rows move, come or go.
  const auto count_kinds = [&](std::size_t from) {
    for (std::size_t i = from; i < rows.size(); ++i) {
      ++kind_counts_[static_cast<std::size_t>(rows[i].row_kind())];
    }
  };
  if (walk) {
    // A walk counts from zero, hidden rows included. Without one only the tail is added: with 10
    // rows published and 12 now, rows 10 and 11 are counted.
    kind_counts_ = {};
    count_kinds(0);
  } else {
    count_kinds(published_rows_);
  }
  // Rows that came or moved may be selected ones: the selection is looked at again.
  if (walk || rows.size() != published_rows_) shown_selection_.reset();
  // From here on these are the baseline for the next publish. They are replaced last because the
  // steps above compare against the old values.
  published_rows_ = rows.size();
  published_inputs_ = std::move(inputs);
  published_live_ = std::move(live_now);
  marks.clear();
  // Runs after the inputs are stored, as the check builds its rows from published_inputs_.
  if (preparation_publish_check_enabled()) check_published(shown_in_list, build);
}

void PreparationList::check_published(const ShownTest& shown_in_list, const BuildShown& build) const {
  // What a walk that builds every row would show, beside what was published.
  std::vector<qtui::PreparationRow> expected;
  for (const auto& row : rows_) {
    if (!shown_in_list(row)) continue;
    expected.emplace_back();
    build(row, *published_inputs_, expected.back());
  }
  std::string fault;
  if (expected.size() != publisher_.size()) {
    fault = "shows " + std::to_string(publisher_.size()) + " rows, the list has " + std::to_string(expected.size());
  }
  // Stops at the first fault. A difference in size is already one, so the loop does not run and no
  // index passes the published rows.
  for (std::size_t i = 0; fault.empty() && i < expected.size(); ++i) {
    const auto& published = publisher_.row(i);
    if (published.id != expected[i].id) {
      fault = "row " + std::to_string(i) + " shows " + published.id + " for " + expected[i].id;
    } else if (!same_preparation_row(published, expected[i])) {
      fault = "row " + expected[i].id + " shows an old state of itself";
    }
  }
  if (!fault.empty()) note_preparation_publish_fault(fault);
}

}  // namespace qor::gui::runtime
