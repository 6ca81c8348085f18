#include "gui/runtime/preparation_rows_publisher.h"

#include <atomic>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Lists of different services never share a number, so a version one
// service gave is never read as a state of another's list.
std::uint64_t next_list_number() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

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

}  // namespace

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
  pending_ = revision_ + 1;
  position_ = 0;
  changed_ = false;
  reordered_ = false;
  appended_ = false;
  next_.clear();
  unclaimed_.clear();
}

void PreparationRowsPublisher::offer(qtui::PreparationRow& row) {
  if (!reordered_ && position_ < rows_.size() && rows_[position_].row.id == row.id) {
    Entry& entry = rows_[position_++];
    if (!same_preparation_row(entry.row, row)) {
      std::swap(entry.row, row);
      entry.revision = pending_;
      changed_ = true;
    }
    return;
  }
  if (!reordered_ && position_ == rows_.size()) {  // new rows at the end: no one moves
    rows_.push_back(Entry{std::move(row), pending_});
    ++position_;
    appended_ = true;
    return;
  }
  if (!reordered_) start_reorder();
  take_into_next(row);
}

void PreparationRowsPublisher::start_reorder() {
  // The rows before the first difference keep their places; the rest are
  // claimed by id as the poll names them.
  reordered_ = true;
  next_.reserve(rows_.size() + 1);
  for (std::size_t i = 0; i < position_; ++i) next_.push_back(std::move(rows_[i]));
  for (std::size_t i = position_; i < rows_.size(); ++i) unclaimed_.emplace(rows_[i].row.id, i);
}

void PreparationRowsPublisher::take_into_next(qtui::PreparationRow& row) {
  const auto it = unclaimed_.find(row.id);
  if (it == unclaimed_.end()) {
    next_.push_back(Entry{std::move(row), pending_});
    return;
  }
  Entry& old = rows_[it->second];
  unclaimed_.erase(it);  // the key views old.row.id: erased before old moves
  if (!same_preparation_row(old.row, row)) {
    std::swap(old.row, row);
    old.revision = pending_;
  }
  next_.push_back(std::move(old));
}

qtui::PreparationListVersion PreparationRowsPublisher::finish() {
  bool order_changed = reordered_ || appended_;
  if (reordered_) {
    unclaimed_.clear();
    rows_ = std::move(next_);
    next_.clear();
  } else if (position_ < rows_.size()) {
    rows_.resize(position_);  // rows left the end of the list
    order_changed = true;
  }
  if (order_changed) order_revision_ = pending_;
  if (changed_ || order_changed) revision_ = pending_;
  return version();
}

void PreparationRowsPublisher::fill(qtui::MainWindowSnapshot& snapshot,
                                    const qtui::PreparationListVersion& known) const {
  snapshot.preparation_version = version();
  snapshot.preparation_rows.clear();
  snapshot.preparation_order.clear();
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
    for (const Entry& entry : rows_) snapshot.preparation_order.push_back(entry.row.id);
  }
  if (known.revision == revision_) return;
  for (const Entry& entry : rows_) {
    if (entry.revision > known.revision) snapshot.preparation_rows.push_back(entry.row);
  }
}

}  // namespace qor::gui::runtime
