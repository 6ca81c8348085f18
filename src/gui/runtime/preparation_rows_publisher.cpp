/*
 * Keeps the list of preparation rows as last published and gives each change a revision, so that a
 * reader who names the version it knows gets only what differs. An update starts with begin() for
 * a walk over the whole list or begin_in_place() for single rows, takes rows through offer(),
 * offer_kept() or replace(), and ends with finish(), which settles order and revision. fill() then
 * answers readers from the rows and the change records. Apart from this, a process-wide switch,
 * counter and text serve a check for outdated rows.
 */
#include "gui/runtime/preparation_rows_publisher.h"

#include "core/logger.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Lists of different services never share a number, so a version one
// service gave is never read as a state of another's list.
std::uint64_t next_list_number() {
  // The first number given is 1, so 0 is never the number of a list made here.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// Shared pixels are compared by address, not by content. That is cheap, and equal pixels in a new
// buffer merely count as a change; pixels altered behind the same pointer would go unnoticed.
bool same_words(const std::shared_ptr<const std::vector<std::uint32_t>>& a_shared,
                const std::vector<std::uint32_t>& a_own,
                const std::shared_ptr<const std::vector<std::uint32_t>>& b_shared,
                const std::vector<std::uint32_t>& b_own) {
  return a_shared == b_shared && a_own == b_own;
}

bool same_image(const qtui::PreviewImage& a, const qtui::PreviewImage& b) {
  return a.width == b.width && a.height == b.height && a.stride == b.stride && a.reserved_kind == b.reserved_kind &&
         a.reserved_flags == b.reserved_flags && a.dpi == b.dpi && a.reserved_scale == b.reserved_scale &&
         a.reserved_page == b.reserved_page && a.reserved_count == b.reserved_count && a.format == b.format &&
         a.reserved_key == b.reserved_key && same_words(a.shared_pixels, a.pixels, b.shared_pixels, b.pixels);
}

#ifdef NDEBUG
constexpr bool kCheckByDefault = false;
#else
constexpr bool kCheckByDefault = true;
#endif
std::atomic<bool> check_on{kCheckByDefault};
std::atomic<std::size_t> faults{0};
std::mutex fault_mutex;
// Guarded by fault_mutex, since a string cannot be read while another thread writes it. The
// counter is atomic and is read without the lock.
std::string last_fault;

}  // namespace

bool preparation_publish_check_enabled() { return check_on.load(std::memory_order_relaxed); }
void set_preparation_publish_check(bool on) { check_on.store(on, std::memory_order_relaxed); }

void note_preparation_publish_fault(const std::string& what) {
  Logger::warn("ProductGuiRuntime: preparation rows published out of date: ", what);
  const std::lock_guard<std::mutex> lock(fault_mutex);
  last_fault = what;
  faults.fetch_add(1, std::memory_order_relaxed);
}

std::size_t preparation_publish_faults() { return faults.load(std::memory_order_relaxed); }

std::string last_preparation_publish_fault() {
  const std::lock_guard<std::mutex> lock(fault_mutex);
  return last_fault;
}

// Decides whether a row is published again: a field missing from this comparison would not reach
// readers when it alone changes. A new field of the row belongs here too. The images come last,
// after the cheaper fields have had their chance to differ.
bool same_preparation_row(const qtui::PreparationRow& a, const qtui::PreparationRow& b) {
  return a.id == b.id && a.parent_id == b.parent_id && a.kind == b.kind && a.title == b.title &&
         a.subtitle == b.subtitle && a.thumbnail_path == b.thumbnail_path && a.page_index == b.page_index &&
         a.page_count == b.page_count && a.source_width_px == b.source_width_px &&
         a.source_height_px == b.source_height_px && a.copies_text == b.copies_text && a.size_text == b.size_text &&
         a.dpi_text == b.dpi_text && a.dpi_tag == b.dpi_tag && a.nest_mode == b.nest_mode &&
         a.detail_text == b.detail_text && a.quantity == b.quantity &&
         a.single_copy_edit_available == b.single_copy_edit_available &&
         a.edit_single_copy_active == b.edit_single_copy_active && a.crop_margin_detected == b.crop_margin_detected &&
         a.has_alpha == b.has_alpha && a.warning == b.warning && a.oversize == b.oversize &&
         a.expanded == b.expanded && same_image(a.thumbnail, b.thumbnail) &&
         same_words(a.thumbnail_pixels_shared, a.thumbnail_pixels, b.thumbnail_pixels_shared, b.thumbnail_pixels);
}

PreparationRowsPublisher::PreparationRowsPublisher() : list_(next_list_number()) {}

void PreparationRowsPublisher::begin() {
  // The revision this update will carry if it changes something; finish() makes it current. The
  // change records are not cleared, as they are the history fill() reads.
  pending_ = revision_ + 1;
  position_ = 0;
  walking_ = true;
  changed_ = false;
  reordered_ = false;
  appended_ = false;
  next_.clear();
  unclaimed_.clear();
}

void PreparationRowsPublisher::begin_in_place() {
  begin();
  walking_ = false;
  // Standing at the end makes offer() append whatever it gets, so a row already shown must go
  // through replace() here. With `walking_` off, finish() does not cut off rows that were not
  // named.
  position_ = rows_.size();
}

// Records are added with the newest revision, so `changes_` stays in ascending order, which the
// binary search in fill() relies on.
void PreparationRowsPublisher::changed(Entry& entry) {
  entry.revision = pending_;
  changes_.emplace_back(pending_, entry.row.id);
  changed_ = true;
}

void PreparationRowsPublisher::append(qtui::PreparationRow& row) {
  rows_.push_back(Entry{std::move(row), 0});
  // emplace keeps the first position of a repeated id; the flag tells fill() that the index does
  // not reach every row.
  if (!positions_.emplace(rows_.back().row.id, rows_.size() - 1).second) ids_unique_ = false;
  changed(rows_.back());
  ++position_;
  appended_ = true;
}

// Takes the next row of the walk. With A, B, C shown and A, C offered, A matches in place; C meets
// B, so a reorder starts, C is claimed by id, and B, never claimed, is gone after finish(). The
// row passed in may be swapped or moved from, so the caller cannot count on its contents
// afterwards.
void PreparationRowsPublisher::offer(qtui::PreparationRow& row) {
  if (!reordered_ && position_ < rows_.size() && rows_[position_].row.id == row.id) {
    Entry& entry = rows_[position_++];
    if (!same_preparation_row(entry.row, row)) {
      std::swap(entry.row, row);
      changed(entry);
    }
    return;
  }
  if (!reordered_ && position_ == rows_.size()) {  // new rows at the end: no one moves
    append(row);
    return;
  }
  if (!reordered_) start_reorder();
  take_into_next(row);
}

// Keeps a shown row without comparing it or giving it a new revision. False means that no row was
// placed, because the id is not shown or was already taken in this walk.
bool PreparationRowsPublisher::offer_kept(const std::string& id) {
  if (!reordered_) {
    if (position_ < rows_.size() && rows_[position_].row.id == id) {
      ++position_;
      return true;
    }
    // Leaving before a reorder starts keeps the walk as it was, so a new row at the end can still
    // be appended.
    if (positions_.count(id) == 0) return false;
    start_reorder();
  }
  const auto it = unclaimed_.find(id);
  if (it == unclaimed_.end()) return false;
  const std::size_t at = it->second;
  unclaimed_.erase(it);  // the key views the row's id: erased before the row moves
  next_.push_back(std::move(rows_[at]));
  return true;
}

// The index matches `rows_` only until a reorder begins to move rows out, so this must not be
// called after one has started. Of rows with a repeated id it reaches the first alone.
bool PreparationRowsPublisher::replace(qtui::PreparationRow& row) {
  const auto it = positions_.find(row.id);
  if (it == positions_.end()) return false;
  Entry& entry = rows_[it->second];
  if (!same_preparation_row(entry.row, row)) {
    std::swap(entry.row, row);
    changed(entry);
  }
  return true;
}

// The pointer leads into `rows_` and does not survive an append or a finish() that rebuilds the
// list.
const qtui::PreparationRow* PreparationRowsPublisher::shown(const std::string& id) const {
  const auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &rows_[it->second].row;
}

void PreparationRowsPublisher::start_reorder() {
  // The rows before the first difference keep their places; the rest are
  // claimed by id as the poll names them.
  reordered_ = true;
  next_.reserve(rows_.size() + 1);
  for (std::size_t i = 0; i < position_; ++i) next_.push_back(std::move(rows_[i]));
  // Of rows with a repeated id only the first can be claimed; a further offer of that id is then
  // taken as a new row.
  for (std::size_t i = position_; i < rows_.size(); ++i) unclaimed_.emplace(rows_[i].row.id, i);
}

void PreparationRowsPublisher::take_into_next(qtui::PreparationRow& row) {
  const auto it = unclaimed_.find(row.id);
  if (it == unclaimed_.end()) {
    next_.push_back(Entry{std::move(row), 0});
    changed(next_.back());
    return;
  }
  Entry& old = rows_[it->second];
  unclaimed_.erase(it);  // the key views old.row.id: erased before old moves
  if (!same_preparation_row(old.row, row)) {
    std::swap(old.row, row);
    changed(old);
  }
  next_.push_back(std::move(old));
}

// Needed whenever rows have moved or left. It is also the place where `ids_unique_` can become
// true again, since append() only clears it.
void PreparationRowsPublisher::index_rows() {
  positions_.clear();
  positions_.reserve(rows_.size());
  ids_unique_ = true;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!positions_.emplace(rows_[i].row.id, i).second) ids_unique_ = false;
  }
}

void PreparationRowsPublisher::compact_changes() {
  // One record per shown row, at its latest revision: every later question
  // gets the same answer from it.
  changes_.clear();
  changes_.reserve(rows_.size());
  for (const Entry& entry : rows_) changes_.emplace_back(entry.revision, entry.row.id);
  // The rows were read in list order, while fill() needs the records by ascending revision.
  std::stable_sort(changes_.begin(), changes_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

qtui::PreparationListVersion PreparationRowsPublisher::finish() {
  bool order_changed = reordered_ || appended_;
  if (reordered_) {
    // The keys view ids inside the old rows, so they go before those rows are replaced.
    unclaimed_.clear();
    rows_ = std::move(next_);
    next_.clear();
    index_rows();
  } else if (walking_ && position_ < rows_.size()) {
    // With four rows shown and two named by the walk, the last two are dropped here.
    rows_.resize(position_);  // rows left the end of the list
    index_rows();
    order_changed = true;
  }
  if (order_changed) order_revision_ = pending_;
  // A pure removal also raises the revision, although no row was stamped with it. If nothing
  // changed, the old revision stays and a reader who knows it gets no rows.
  if (changed_ || order_changed) revision_ = pending_;
  // Bounds the history: with 100 rows it is rebuilt once it holds more than 264 records.
  if (changes_.size() > 2 * rows_.size() + 64) compact_changes();
  return version();
}

void PreparationRowsPublisher::fill(qtui::MainWindowSnapshot& snapshot,
                                    const qtui::PreparationListVersion& known) const {
  snapshot.preparation_version = version();
  snapshot.preparation_rows.clear();
  snapshot.preparation_order.clear();
  // A version from another list, revision 0 or a revision this list has not reached cannot be
  // compared, so the reader gets every row, marked by a since value of 0.
  const bool answerable = known.list == list_ && known.revision != 0 && known.revision <= revision_;
  if (!answerable) {
    snapshot.preparation_changes_since = 0;
    snapshot.preparation_order_changed = false;
    snapshot.preparation_rows.reserve(rows_.size());
    for (const Entry& entry : rows_) snapshot.preparation_rows.push_back(entry.row);
    return;
  }
  snapshot.preparation_changes_since = known.revision;
  snapshot.preparation_order_changed = order_revision_ > known.revision;
  if (snapshot.preparation_order_changed) {
    snapshot.preparation_order.reserve(rows_.size());
    // The full order of ids is also how a reader learns which rows have left.
    for (const Entry& entry : rows_) snapshot.preparation_order.push_back(entry.row.id);
  }
  if (known.revision == revision_) return;
  // The records after the known revision name every row changed since; a
  // row's record counts once, at its latest revision, and rows that left
  // the list have none. Sent in list order.
  const auto first = std::upper_bound(changes_.begin(), changes_.end(), known.revision,
                                      [](std::uint64_t revision, const auto& record) { return revision < record.first; });
  std::vector<std::size_t> changed;
  for (auto it = first; it != changes_.end(); ++it) {
    const auto at = positions_.find(it->second);
    if (at != positions_.end() && rows_[at->second].revision == it->first) changed.push_back(at->second);
  }
  if (!ids_unique_) {
    // A repeated id is known here by its first row only: the rest by their own revision.
    changed.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].revision > known.revision) changed.push_back(i);
    }
  }
  std::sort(changed.begin(), changed.end());
  // A row changed twice in one update has two records of the same revision, and both pass the test
  // above.
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  snapshot.preparation_rows.reserve(changed.size());
  for (const std::size_t i : changed) snapshot.preparation_rows.push_back(rows_[i].row);
}

}  // namespace qor::gui::runtime
