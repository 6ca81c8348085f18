// The preparation list pane: the rows it is told of applied item by item
// (inserted, removed, moved, or their cards renewed, decided by each card's
// change signature), selection queries and changes made on its owner's
// behalf, and the quantity overlay that keeps typed copy counts until the
// rows confirm them.

#include "gui/qtui/preparation/preparation_list_view.h"

#include "core/fnv1a.h"
#include "gui/common/dialog_helpers.h"
#include "gui/qtui/preparation/internal/preparation_cards.h"
#include "gui/qtui/shared/panel_frames.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qor::qtui {
namespace {

// Lists up to this long get all their cards at once; longer ones the first
// cards at once and the rest in batches, a batch to a turn of the event
// loop, each ending once it has taken this long, so that a click waits for
// one batch at most.
constexpr std::size_t kCardsAtOnce = 50;
// Cards stand for the rows in view and this many rows above and below it,
// and are let go once their rows are further away than kCardsKeptAround:
// a card is a dozen widgets and some 200 KB, and every card the list holds
// is placed again on each of its layouts: 10,000 cards took most of a
// minute to make and 2 GB. Rows without a card are items only.
constexpr int kCardsAroundView = 30;
constexpr int kCardsKeptAround = 60;
constexpr std::size_t kCardsFirst = 20;
constexpr std::size_t kCardsPerBatch = 20;
constexpr qint64 kCardBatchMs = 10;  // the turn also paints the cards made
// Cards of a list that is updated, not built: made at once up to this many.
constexpr std::size_t kChangedCardsAtOnce = 12;
// An empty list filled with more rows than this gets its first screen of
// cards from the first batch, on the next turn: its items alone take most
// of the turn that brings them.
constexpr std::size_t kFilledWithoutCards = 1000;

struct Signature {
  std::uint64_t h = kFnv1a64SeededStart;
  void mix(std::uint64_t v) { h = fnv1a64_word(h, v); }
  void text(const std::string& s) { mix(fnv1a_hash_seeded(s)); }
  void count(std::int64_t v) { mix(static_cast<std::uint64_t>(std::max<std::int64_t>(0, v))); }
  void flag(bool b) { mix(b ? 1 : 0); }
};

// Each card fills its item's rectangle. The list places every card again
// whenever rows come or go; the plain delegate would work out a full item
// style for each of thousands of cards to find the same rectangle.
class CardPlacingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    if (editor->geometry() != option.rect) editor->setGeometry(option.rect);
  }
};

bool image_valid(const PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.stride < 4 * image.width) return false;
  const std::size_t needed = static_cast<std::size_t>(image.stride / 4) * static_cast<std::size_t>(image.height);
  return image.words().size() >= needed;
}

QString item_id(const QListWidgetItem* item) { return item->data(kPrepRoleId).toString(); }

void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// A row the RIP takes on its own: a nest, or a file outside nests.
bool rip_source(const QModelIndex& index) {
  if (!(index.flags() & Qt::ItemIsSelectable)) return false;
  const auto kind = preparation_row_kind_of(index.data(kPrepRoleKind).toString());
  return kind == PreparationRowKind::nest ||
         (kind == PreparationRowKind::file && index.data(kPrepRoleParent).toString().isEmpty());
}

}  // namespace

QString preparation_summary_text(const MainWindowSnapshot& snapshot, UiLanguage language) {
  int files = 0;
  int nests = 0;
  for (const auto& row : snapshot.preparation_rows) {
    if (row.row_kind() == PreparationRowKind::file && row.parent_id.empty()) ++files;
    if (row.row_kind() == PreparationRowKind::nest) ++nests;
  }
  return preparation_summary_text(files, nests, language);
}

QString preparation_summary_text(int files, int nests, UiLanguage language) {
  return QStringLiteral("%1 (%2)  |  %3 (%4)")
      .arg(ui_text_qstring(UiTextId::SidebarHeaderFiles, language), QString::number(files),
           ui_text_qstring(UiTextId::SidebarHeaderNests, language), QString::number(nests));
}

namespace {

// The item text from the row's texts already read (`copies`: the copies
// text, shown without a quantity).
QString item_text(const QString& title, int quantity, const QString& copies, const QString& subtitle) {
  QString text = title;
  if (quantity >= 1) {
    text += QLatin1String(" | quantity ") + QString::number(quantity);
  } else if (!copies.isEmpty()) {
    text += QLatin1String(" | ") + copies;
  }
  if (!subtitle.isEmpty()) text += QLatin1String(" | ") + subtitle;
  return text;
}

QString copies_shown(const PreparationRow& row) {
  return row.quantity >= 1 || row.copies_text.empty() ? QString() : to_qstring(row.copies_text);
}

}  // namespace

QString preparation_item_text(const PreparationRow& row) {
  return item_text(to_qstring(row.title), row.quantity, copies_shown(row), to_qstring(row.subtitle));
}

namespace {

// Everything a card shows of its row, mixed into `s`.
void mix_card_row(Signature& s, const PreparationRow& row, const QHash<QString, int>& pending_quantities) {
  {
    for (const std::string* text : {&row.id, &row.parent_id, &row.kind, &row.title, &row.subtitle,
                                    &row.thumbnail_path, &row.copies_text, &row.size_text, &row.dpi_text,
                                    &row.dpi_tag, &row.nest_mode, &row.detail_text}) {
      s.text(*text);
    }
    s.mix(row.page_index);
    s.mix(row.page_count);
    s.count(row.source_width_px);
    s.count(row.source_height_px);
    const auto pending = pending_quantities.constFind(to_qstring(row.id));
    s.count(pending != pending_quantities.cend() ? std::clamp(pending.value(), 1, 999) : row.quantity);
    for (bool flag : {row.single_copy_edit_available, row.edit_single_copy_active, row.crop_margin_detected,
                      row.has_alpha, row.warning, row.oversize, row.expanded}) {
      s.flag(flag);
    }
    s.count(static_cast<std::int64_t>(row.thumbnail_pixels.size()));
    s.count(row.thumbnail_pixels_shared ? static_cast<std::int64_t>(row.thumbnail_pixels_shared->size()) : 0);
    s.text(row.thumbnail.format);
    s.count(row.thumbnail.width);
    s.count(row.thumbnail.height);
    s.count(row.thumbnail.stride);
    s.flag(image_valid(row.thumbnail));
    s.count(static_cast<std::int64_t>(row.thumbnail.words().size()));
  }
}

std::uint64_t card_signature(const PreparationRow& row, const QHash<QString, int>& pending_quantities) {
  Signature s;
  mix_card_row(s, row, pending_quantities);
  return s.h;
}

// A nest's row names its nesting in the operator's words under its name (its
// subtitle is the mode's token); any other row shows its subtitle, else its title.
QString item_tool_tip(const PreparationRow& row, const QString& title, const QString& subtitle, UiLanguage language) {
  if (row.row_kind() == PreparationRowKind::nest) {
    const UiTextId mode = row.nest_mode == "vector"           ? UiTextId::TooltipVectorNestingMode
                          : row.nest_mode == "vector_grouped" ? UiTextId::TooltipVectorGroupedNestingMode
                                                              : UiTextId::TooltipBoxNestingMode;
    return title + u'\n' + ui_text_qstring(mode, language);
  }
  return row.subtitle.empty() ? title : subtitle;
}

// The kinds as list data: one shared string each, not one per row.
QString kind_text(const PreparationRow& row) {
  static const QString file = QStringLiteral("file");
  static const QString nest = QStringLiteral("nest");
  static const QString nest_file = QStringLiteral("nest_file");
  switch (row.row_kind()) {
    case PreparationRowKind::file:
      return file;
    case PreparationRowKind::nest:
      return nest;
    case PreparationRowKind::nest_file:
      return nest_file;
    case PreparationRowKind::other:
      break;
  }
  return to_qstring(row.kind);
}

QSize card_size_hint(const PreparationRow& row);

// Each text of the row is read once; the roles share the strings. Only the
// roles whose value differs are written: each write is announced to the
// view, and a size hint written lays every row of the list out again.
void set_item_data(QListWidgetItem* item, const PreparationRow& row, UiLanguage language) {
  const auto put = [item](int role, const QVariant& value) {
    if (item->data(role) != value) item->setData(role, value);
  };
  const QString title = to_qstring(row.title);
  const QString subtitle = to_qstring(row.subtitle);
  put(Qt::DisplayRole, item_text(title, row.quantity, copies_shown(row), subtitle));
  put(kPrepRoleId, to_qstring(row.id));
  put(kPrepRoleTitle, title);
  put(kPrepRoleKind, kind_text(row));
  put(kPrepRoleParent, to_qstring(row.parent_id));
  put(kPrepRolePath, subtitle);
  put(kPrepRoleQuantity, static_cast<unsigned>(std::max(0, row.quantity)));
  put(Qt::ToolTipRole, item_tool_tip(row, title, subtitle, language));
  put(Qt::SizeHintRole, card_size_hint(row));
}

QSize card_size_hint(const PreparationRow& row) {
  return QSize(0, row.row_kind() == PreparationRowKind::nest        ? 76
                  : row.row_kind() == PreparationRowKind::nest_file ? 60
                                                                    : 66);
}

// The item of a row put into an empty list: it answers its texts and data
// from plain members, its text and tool tip made only when asked for,
// where an item of its own would hold a value for each role, set one by
// one (ten thousand rows filled at once spent most of their turn there).
// A value set later through setData (the row changed) takes precedence.
class FilledItem : public QListWidgetItem {
 public:
  FilledItem(const PreparationRow& row, UiLanguage language)
      : QListWidgetItem(nullptr, QListWidgetItem::UserType),
        id_(to_qstring(row.id)),
        title_(to_qstring(row.title)),
        kind_(kind_text(row)),
        parent_(to_qstring(row.parent_id)),
        path_(to_qstring(row.subtitle)),
        copies_(copies_shown(row)),
        quantity_(row.quantity),
        size_hint_(card_size_hint(row)) {
    if (row.row_kind() == PreparationRowKind::nest) tool_tip_ = item_tool_tip(row, title_, path_, language);
  }

  QVariant data(int role) const override {
    QVariant set = QListWidgetItem::data(role);
    if (set.isValid()) return set;
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return item_text(title_, quantity_, copies_, path_);
      case Qt::ToolTipRole:
        return !tool_tip_.isEmpty() ? tool_tip_ : path_.isEmpty() ? title_ : path_;
      case Qt::SizeHintRole:
        return size_hint_;
      case kPrepRoleId:
        return id_;
      case kPrepRoleTitle:
        return title_;
      case kPrepRoleKind:
        return kind_;
      case kPrepRoleParent:
        return parent_;
      case kPrepRolePath:
        return path_;
      case kPrepRoleQuantity:
        return static_cast<unsigned>(std::max(0, quantity_));
      default:
        return set;
    }
  }

 private:
  QString id_;
  QString title_;
  QString kind_;
  QString parent_;
  QString path_;
  QString copies_;  // the copies text of a row without a quantity
  QString tool_tip_;  // a nest's; other rows show their path or title
  int quantity_ = 0;
  QSize size_hint_;
};

bool lacks_thumbnail(const PreparationRow& row) {
  return row.is_file_backed() && !row.warning && !image_valid(row.thumbnail);
}

}  // namespace

std::uint64_t preparation_rows_signature(const std::vector<PreparationRow>& rows,
                                         const QHash<QString, int>& pending_quantities) {
  Signature s;
  s.mix(static_cast<std::uint64_t>(rows.size()));
  for (const auto& row : rows) mix_card_row(s, row, pending_quantities);
  return s.h;
}

void PreparationListView::rebuild(const std::vector<PreparationRow>& rows, bool select_first) {
  rebuild_rows(rows, nullptr, select_first);
}

void PreparationListView::rebuild_rows(const std::vector<PreparationRow>& rows, std::vector<PreparationRow>* movable,
                                       bool select_first) {
  if (list_ == nullptr) return;
  const bool guard = std::exchange(selection_muted_, true);
  card_timer_.stop();
  list_->setUpdatesEnabled(false);
  list_->clear();  // a reset: the selection reports nothing
  forget_selection();
  cards_.clear();
  order_.clear();
  separator_ = nullptr;
  rows_lacking_thumbnail_.clear();
  // Items first, cards after: a row inserted into a list that already holds
  // cards makes the view re-place every card, which grows with the square
  // of the rows.
  const std::vector<FilledRow> cards = fill_rows(rows, movable, true);
  records_valid_ = order_.size() == rows.size();
  // A long list gets its first cards now and the rest in batches from the
  // event loop, so that hundreds of new rows never hold the window; one of
  // thousands gets them all from the batches.
  const std::size_t now = cards.size() <= kCardsAtOnce         ? cards.size()
                          : cards.size() > kFilledWithoutCards ? 0
                                                               : kCardsFirst;
  for (std::size_t i = 0; i < now; ++i) list_->setItemWidget(cards[i].item, make_card(*cards[i].row));
  for (std::size_t i = now; i < cards.size() && records_valid_; ++i) {
    if (cards[i].record != nullptr) cards[i].record->card_pending = true;
  }
  card_rows_ = {0, std::min(list_->count(), static_cast<int>(now) + 1)};  // and the separator
  if (now < cards.size() && records_valid_) card_timer_.start();
  list_->setUpdatesEnabled(true);
  if (select_first && list_->count() > 0) {
    if (QListWidgetItem* first = first_item()) first->setSelected(true);
  }
  sync_card_states();
  settle_selection();
  selection_muted_ = guard;
  schedule_card_fit();
  schedule_rows_in_view_report();
}

namespace {

// The item of the line between the nests and the loose files; its line
// widget is set once the item is in the list.
QListWidgetItem* new_separator_item() {
  auto* item = new QListWidgetItem;
  item->setFlags(Qt::NoItemFlags);
  item->setSizeHint(QSize(0, 10));
  return item;
}

}  // namespace
QListWidgetItem* PreparationListView::make_separator(int row) {
  QListWidgetItem* item = new_separator_item();
  list_->insertItem(row, item);
  list_->setItemWidget(item, make_separator_line());
  return item;
}

QWidget* PreparationListView::make_separator_line() {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("prepSeparator"));
  line->setStyleSheet(QStringLiteral(
      "QFrame#prepSeparator {  border: none;  border-top: 1px solid #2b323a;  background: #14171c;}"));
  line->setFixedWidth(std::max(1, list_->viewport()->width()));
  return line;
}

void PreparationListView::record_card(Card& card, QListWidgetItem* item, const PreparationRow& row,
                                      std::uint64_t signature) {
  card.item = item;
  count_row(card.row, -1);
  card.row = row;
  count_row(card.row, 1);
  card.signature = signature;
  card.signature_later = false;
  card.card_pending = false;
}

void PreparationListView::record_card(Card& card, QListWidgetItem* item, PreparationRow&& row,
                                      std::uint64_t signature) {
  card.item = item;
  count_row(card.row, -1);
  card.row = std::move(row);
  count_row(card.row, 1);
  card.signature = signature;
  card.signature_later = false;
  card.card_pending = false;
}

std::uint64_t PreparationListView::recorded_signature(Card& card) const {
  if (card.signature_later) {
    card.signature = card_signature(card.row, pending_quantities_);
    card.signature_later = false;
  }
  return card.signature;
}

void PreparationListView::count_row(const PreparationRow& row, int sign) {
  const PreparationRowKind kind = row.row_kind();
  if (kind == PreparationRowKind::file && row.parent_id.empty()) file_count_ += sign;
  if (kind == PreparationRowKind::nest) nest_count_ += sign;
}

std::vector<PreparationListView::FilledRow> PreparationListView::fill_rows(const std::vector<PreparationRow>& rows,
                                                                           std::vector<PreparationRow>* movable,
                                                                           bool repeated_items) {
  selection_as_applied_ = false;
  std::vector<FilledRow> filled;
  filled.reserve(rows.size());
  cards_.reserve(rows.size());
  order_.reserve(rows.size());
  file_count_ = 0;
  nest_count_ = 0;
  bool nest_seen = false;
  // Unannounced, one reset at the end: a row announced on its own is laid
  // out, and its roles written, one change report at a time.
  const bool blocked = list_->model()->blockSignals(true);
  for (const auto& row : rows) {
    const auto [at, fresh] = cards_.try_emplace(row.id);
    if (!fresh && !repeated_items) continue;  // a repeated id keeps its first row
    QListWidgetItem* item = add_filled_item(row, nest_seen);
    if (!fresh) {
      filled.push_back({item, &row, nullptr});
      continue;
    }
    Card& record = at->second;
    if (movable == &rows) {
      record_card(record, item, std::move((*movable)[static_cast<std::size_t>(&row - rows.data())]), 0);
    } else {
      record_card(record, item, row, 0);
    }
    // Hashed when a whole list is next compared with it: polls bring changes.
    record.signature_later = true;
    // The recorded row from here on: a row handed over is left empty.
    if (lacks_thumbnail(record.row)) rows_lacking_thumbnail_.insert(to_qstring(record.row.id));
    filled.push_back({item, &record.row, &record});
    order_.push_back(at->first);
  }
  announce_filled_items(blocked);
  list_items_ = list_->count();
  card_rows_ = {0, 0};
  return filled;
}

void PreparationListView::fill_list(const std::vector<PreparationRow>& rows, std::vector<PreparationRow>* movable) {
  const bool guard = std::exchange(selection_muted_, true);
  for (const FilledRow& row : fill_rows(rows, movable, false)) row.record->card_pending = true;
  if (order_.size() > kFilledWithoutCards) {
    // Thousands of rows: every card comes from the batches, and the view
    // lays the rows out on its next turn.
    card_timer_.start();
  } else {
    list_->doItemsLayout();  // where the cards made now go
    build_or_queue_cards(order_, {}, true);
  }
  selection_muted_ = guard;
  schedule_rows_in_view_report();
}

void PreparationListView::forget_rows() {
  records_valid_ = false;
  selection_as_applied_ = false;
  version_ = {};
  cards_.clear();
  order_.clear();
  separator_ = nullptr;
  card_rows_ = {0, 0};
}

std::pair<int, int> PreparationListView::rows_in_view() const {
  const int count = list_->count();
  if (count == 0) return {0, 0};
  const QRect view = list_->viewport()->rect();
  // Laid out first (a rect asks for it), so that the row at the top is known.
  list_->visualItemRect(list_->item(0));
  const QModelIndex at_top = list_->indexAt(QPoint(view.left() + 1, view.top() + 1));
  const int top = at_top.isValid() ? at_top.row() : 0;
  int bottom = top;
  while (bottom + 1 < count && list_->visualItemRect(list_->item(bottom + 1)).top() <= view.bottom()) ++bottom;
  return {top, bottom + 1};
}

std::pair<int, int> PreparationListView::rows_around(std::pair<int, int> in_view, int around) const {
  if (in_view.first >= in_view.second) return {0, 0};
  return {std::max(0, in_view.first - around), std::min(list_->count(), in_view.second + around)};
}

void PreparationListView::build_pending_cards() {
  if (list_ == nullptr) return;
  // Where the view stands, asked once: every card set on an item makes the
  // list lay all its rows out again before it next answers where a row is.
  const std::pair<int, int> in_view = rows_in_view();
  const auto [first, end] = rows_around(in_view, kCardsAroundView);
  const int width = std::max(1, list_->viewport()->width());
  std::size_t built = 0;
  bool more = false;
  QElapsedTimer batch;
  batch.start();
  for (int i = first; i < end; ++i) {
    QListWidgetItem* item = list_->item(i);
    if (!list_item_has_id(item)) continue;
    const auto it = cards_.find(item_id(item).toStdString());
    // Built already (a later change or a move made it at once), or not this row's record.
    if (it == cards_.end() || !it->second.card_pending || it->second.item != item) continue;
    if (built >= kCardsPerBatch || (built > 0 && batch.elapsed() >= kCardBatchMs)) {
      more = true;
      break;
    }
    Card& record = it->second;
    QFrame* card = make_card(record.row);
    card->setFixedWidth(width);
    const bool selected = item->isSelected();
    card->setProperty("selected", selected);
    card->setAccessibleDescription(preparation_card_state_record(card, selected));
    list_->setItemWidget(item, card);
    record.card_pending = false;
    note_card_row(i);
    ++built;
  }
  release_far_cards(rows_around(in_view, kCardsKeptAround));
  if (more) {
    card_timer_.start();
    return;
  }
  if (built == 0) return;
  sync_card_states();
  for (auto it = pending_quantities_.cbegin(); it != pending_quantities_.cend(); ++it) {
    set_card_quantity(it.key(), it.value());
  }
}

void PreparationListView::note_card_row(int row) {
  card_rows_.first = std::min(card_rows_.first, row);
  card_rows_.second = std::max(card_rows_.second, row + 1);
}

void PreparationListView::release_far_cards(std::pair<int, int> keep) {
  const int count = list_->count();
  const auto [keep_first, keep_end] = keep;
  const auto release = [&](int from, int to) {
    for (int i = std::max(0, from); i < std::min(count, to); ++i) {
      QListWidgetItem* item = list_->item(i);
      if (!list_item_has_id(item)) continue;
      QWidget* card = list_->itemWidget(item);
      if (card == nullptr) continue;
      const auto it = cards_.find(item_id(item).toStdString());
      if (it == cards_.end() || it->second.item != item) continue;
      list_->removeItemWidget(item);  // deleted later, with its connections
      it->second.card_pending = true;
    }
  };
  release(card_rows_.first, std::min(card_rows_.second, keep_first));
  release(std::max(card_rows_.first, keep_end), card_rows_.second);
  card_rows_ = {std::max(card_rows_.first, keep_first), std::min(card_rows_.second, keep_end)};
  if (card_rows_.first >= card_rows_.second) card_rows_ = {keep_first, keep_first};
}

void PreparationListView::schedule_rows_in_view_report() {
  if (callbacks_.rows_in_view && !in_view_timer_.isActive()) in_view_timer_.start();
}

void PreparationListView::report_rows_in_view() {
  if (list_ == nullptr || !callbacks_.rows_in_view) return;
  std::vector<std::string> ids;
  const QRect view = list_->viewport()->rect();
  const QModelIndex top = list_->indexAt(QPoint(view.left() + 1, view.top() + 1));
  // From the first row in view down to the first one below it.
  for (int i = top.isValid() ? top.row() : 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    const QRect rect = list_->visualItemRect(item);
    if (rect.top() > view.bottom()) break;
    if (!rect.intersects(view)) continue;
    const QString id = item_id(item);
    if (rows_lacking_thumbnail_.contains(id)) ids.push_back(id.toStdString());
  }
  if (ids == reported_in_view_) return;
  reported_in_view_ = ids;
  callbacks_.rows_in_view(std::move(ids));
}

bool PreparationListView::apply(const PreparationRowsDelta& delta) {
  if (list_ == nullptr) return false;
  const bool changes_only = delta.changes_since != 0;
  // The list must still hold the items its records account for (a local hand-off takes some out).
  const bool intact = records_valid_ && list_->count() == list_items_;
  if (changes_only && (!intact || delta.version.list != version_.list ||
                       delta.changes_since != version_.revision)) {
    // Changes to a state this list does not show: the next poll asks for the whole list.
    version_ = {};
    return false;
  }
  static const std::vector<PreparationRow> kNoRows;
  const std::vector<PreparationRow>& rows = delta.rows != nullptr ? *delta.rows : kNoRows;
  if (intact && !changes_only && list_->count() == 0 && !rows.empty()) {
    // An empty list filled whole (an import arriving): one pass over the rows.
    fill_list(rows, delta.movable_rows == delta.rows ? delta.movable_rows : nullptr);
    version_ = delta.version;
    return true;
  }
  if (!intact) {
    const std::vector<std::string> selected = selected_ids();
    const int vertical = list_->verticalScrollBar()->value();
    rebuild_rows(rows, delta.movable_rows, false);
    version_ = delta.version;
    if (!selected.empty()) select_ids(selected);
    // Laid out first, so the kept value meets the new range.
    list_->doItemsLayout();
    list_->verticalScrollBar()->setValue(std::min(vertical, list_->verticalScrollBar()->maximum()));
    return true;
  }

  // The rows whose cards differ from what they were built from: each row
  // is hashed once.
  std::unordered_map<std::string_view, const PreparationRow*> changed;
  std::vector<std::uint64_t> signatures;
  std::vector<const PreparationRow*> changed_rows;
  if (order_.empty()) changed.reserve(rows.size());  // every row is new
  for (const PreparationRow& row : rows) {
    const std::uint64_t signature = card_signature(row, pending_quantities_);
    const auto it = cards_.find(row.id);
    if (it != cards_.end() && recorded_signature(it->second) == signature) continue;
    if (!changed.emplace(row.id, &row).second) continue;  // a repeated id keeps its first row
    changed_rows.push_back(&row);
    signatures.push_back(signature);
  }
  // The order the rows stand in now, when it is not the one the list shows.
  std::vector<std::string> listed;
  const std::vector<std::string>* order = nullptr;
  if (changes_only) {
    if (delta.order_changed && delta.order != nullptr) order = delta.order;
  } else {
    listed.reserve(rows.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows.size());
    for (const PreparationRow& row : rows) {
      if (seen.insert(row.id).second) listed.push_back(row.id);
    }
    if (listed != order_) order = &listed;
  }
  version_ = delta.version;
  if (changed_rows.empty() && order == nullptr) return false;

  // Updates stay on: switching them back on repaints every card of the list,
  // and each repaint weighs every other card.
  const bool guard = std::exchange(selection_muted_, true);
  const bool first_fill = order_.empty();
  // Thousands of rows filled: every card comes from the batches.
  const bool cards_later = first_fill && changed_rows.size() > kFilledWithoutCards;
  std::vector<std::string> rebuild;  // ids whose cards are made again, in list order once placed
  std::unordered_set<std::string_view> arrived;  // of those, the rows new to the list
  if (order != nullptr && !place_items(*order, changed, rebuild)) {
    selection_muted_ = guard;
    forget_rows();  // the changes did not name every row they order
    return false;
  }
  // Rows the owner gives up are moved into the records; `changed` names
  // them by their ids, so it goes first.
  const bool take_rows = delta.movable_rows == delta.rows && delta.movable_rows != nullptr;
  if (take_rows) changed.clear();
  for (std::size_t i = 0; i < changed_rows.size(); ++i) {
    const PreparationRow& row = *changed_rows[i];
    const auto it = cards_.find(row.id);
    if (it == cards_.end() || it->second.item == nullptr) continue;  // a change to a row not listed
    Card& record = it->second;
    const bool just_placed = record.signature == 0 && record.row.id.empty();
    if (!just_placed) {
      set_item_data(record.item, row, language_);
      renote_selected_row(record.item);
    }
    if (take_rows) {
      record_card(record, record.item,
                  std::move((*delta.movable_rows)[static_cast<std::size_t>(changed_rows[i] - rows.data())]),
                  signatures[i]);
    } else {
      record_card(record, record.item, row, signatures[i]);
    }
    record.card_pending = true;
    const PreparationRow& kept = record.row;
    if (lacks_thumbnail(kept)) {
      rows_lacking_thumbnail_.insert(to_qstring(kept.id));
    } else if (!rows_lacking_thumbnail_.isEmpty()) {
      rows_lacking_thumbnail_.remove(to_qstring(kept.id));
    }
    if (cards_later) continue;
    rebuild.push_back(kept.id);
    if (just_placed) arrived.insert(it->first);
  }
  // Items came, went or moved: laid out now, so that every card stands in
  // its place before the next event reaches it, and the rows in view are known.
  if (order != nullptr) list_->doItemsLayout();
  // Moved items lost their cards with their places; they are made again
  // from the row they were built from.
  if (cards_later) {
    if (!card_timer_.isActive()) card_timer_.start();
  } else {
    build_or_queue_cards(rebuild, arrived, first_fill);
  }
  list_items_ = list_->count();
  // Cards show their selection as they are made and as it changes; the
  // action button follows once the snapshot's selection is applied.
  selection_muted_ = guard;
  schedule_rows_in_view_report();
  return true;
}

bool PreparationListView::place_items(
    const std::vector<std::string>& order, const std::unordered_map<std::string_view, const PreparationRow*>& changed,
    std::vector<std::string>& rebuild) {
  selection_as_applied_ = false;  // items come, go or move
  // Rows that only came after the listed ones (an import arriving): the
  // listed part is neither walked nor compared item by item, unless a
  // changed row there moved into or out of a nest (the separator follows).
  const std::size_t kept = order_.size();
  bool appended = kept > 0 && order.size() > kept && std::equal(order_.begin(), order_.end(), order.begin());
  for (std::size_t k = kept; appended && k < order.size(); ++k) {
    if (cards_.count(order[k]) != 0) {
      appended = false;  // a listed row moved down
    } else if (changed.count(order[k]) == 0) {
      return false;  // a new row must come with the changes
    }
  }
  for (auto c = changed.begin(); appended && c != changed.end(); ++c) {
    const auto it = cards_.find(std::string(c->first));
    if (it != cards_.end() && (it->second.row.kind != c->second->kind || it->second.row.parent_id != c->second->parent_id)) {
      appended = false;
    }
  }
  if (order.empty()) {
    // Every row went: the list is emptied in one reset, not item by item
    // (each removal is announced to the view on its own).
    const bool had_selection = !selected_.empty();
    list_->clear();
    cards_.clear();
    file_count_ = 0;
    nest_count_ = 0;
    order_.clear();
    separator_ = nullptr;
    rows_lacking_thumbnail_.clear();
    forget_selection();
    card_rows_ = {0, 0};
    if (had_selection && callbacks_.selection_changed) callbacks_.selection_changed(!selection_muted_);
    return true;
  }
  // Every row named must be listed or come with the changes.
  std::unordered_set<std::string_view> wanted;
  if (!appended) wanted.reserve(order.size());
  for (std::size_t k = 0; !appended && k < order.size(); ++k) {
    const std::string& id = order[k];
    if (cards_.count(id) == 0 && changed.count(id) == 0) return false;
    wanted.insert(id);
  }
  // Rows that went.
  for (const std::string& id : order_) {
    if (appended) break;
    if (wanted.count(id) != 0) continue;
    const auto it = cards_.find(id);
    if (it == cards_.end()) continue;
    rows_lacking_thumbnail_.remove(to_qstring(id));
    delete it->second.item;  // leaves the list, its card with it
    count_row(it->second.row, -1);
    cards_.erase(it);
    if (const auto gone = selected_.find(id); gone != selected_.end()) {
      selected_sources_ -= gone->second.source ? 1 : 0;
      selected_.erase(gone);
    }
  }
  const auto row_of = [&](const std::string& id) -> const PreparationRow& {
    if (const auto c = changed.find(id); c != changed.end()) return *c->second;
    return cards_.at(id).row;
  };
  const auto listed = [&](const std::string& id) {
    const auto it = cards_.find(id);
    return it != cards_.end() && it->second.item != nullptr;
  };
  // Walks the new order against the items: an item in its place stays, new
  // rows' items are inserted (a run of them at once), a moved one is taken
  // from where it was. The separator goes before the first top-level file
  // that follows a nest.
  int at = 0;
  bool nest_seen = false;
  bool separator_placed = false;
  const auto needs_separator = [&](const PreparationRow& row) {
    return row.row_kind() == PreparationRowKind::file && row.parent_id.empty() && nest_seen && !separator_placed;
  };
  const auto place_separator = [&] {
    if (separator_ != nullptr && list_->item(at) != separator_) {
      delete separator_;
      separator_ = nullptr;
    }
    if (separator_ == nullptr) separator_ = make_separator(at);
    separator_placed = true;
    ++at;
  };
  // An empty list filled: its items are made whole before they go in and
  // go in unannounced, and the view then starts over once. Inserted first,
  // each item's data would be set through the model, one change report for
  // each of its roles.
  if (list_->count() == 0 && separator_ == nullptr) {
    fill_empty_list(order, changed);
    return true;
  }
  std::unordered_set<std::string_view> placed_ids;
  std::vector<std::string> placed;
  std::size_t i = 0;
  if (appended) {
    separator_placed = separator_ != nullptr;
    nest_seen = separator_placed;
    for (std::size_t k = 0; !nest_seen && k < kept; ++k) {
      const auto kind = cards_.at(order_[k]).row.row_kind();
      nest_seen = is_nest_part(kind);
    }
    at = static_cast<int>(kept) + (separator_placed ? 1 : 0);
    i = kept;
    placed = std::move(order_);
  }
  placed.reserve(order.size());
  while (i < order.size()) {
    const std::string& id = order[i];
    if (placed_ids.count(id) != 0) {  // a repeated id keeps its first place
      ++i;
      continue;
    }
    const PreparationRow& first = row_of(id);
    if (needs_separator(first)) place_separator();
    if (listed(id)) {
      Card& record = cards_.at(id);
      if (list_->item(at) != record.item) {
        const bool selected = record.item->isSelected();
        list_->takeItem(list_->row(record.item));
        list_->insertItem(at, record.item);
        record.item->setSelected(selected);
        // Its card left with its place: made again from the row it showed.
        record.card_pending = true;
        rebuild.push_back(id);
      }
      if (is_nest_part(first.row_kind())) nest_seen = true;
      placed_ids.insert(id);
      placed.push_back(id);
      ++at;
      ++i;
      continue;
    }
    std::size_t end = i;
    QStringList texts;
    while (end < order.size() && !listed(order[end]) && placed_ids.count(order[end]) == 0) {
      const PreparationRow& row = row_of(order[end]);
      if (end > i && needs_separator(row)) break;
      if (is_nest_part(row.row_kind())) nest_seen = true;
      texts.push_back(preparation_item_text(row));
      placed_ids.insert(order[end]);
      ++end;
    }
    list_->insertItems(at, texts);
    // The new items' data without a change signal each: the view lays the
    // inserted rows out and paints them anyway.
    const bool blocked = list_->model()->blockSignals(true);
    for (std::size_t k = i; k < end; ++k, ++at) {
      const PreparationRow& row = row_of(order[k]);
      Card& record = cards_[order[k]];
      record.item = list_->item(at);
      set_item_data(record.item, row, language_);
      record.signature = 0;  // known to the changes that follow as just placed
      placed.push_back(order[k]);
    }
    list_->model()->blockSignals(blocked);
    i = end;
  }
  if (!separator_placed && separator_ != nullptr) {
    delete separator_;
    separator_ = nullptr;
  }
  while (list_->count() > at) delete list_->takeItem(at);
  order_ = std::move(placed);
  // Rows moved: the cards may stand anywhere now.
  card_rows_ = {0, list_->count()};
  return true;
}

void PreparationListView::fill_empty_list(
    const std::vector<std::string>& order, const std::unordered_map<std::string_view, const PreparationRow*>& changed) {
  cards_.reserve(cards_.size() + order.size());
  std::vector<std::string> placed;
  placed.reserve(order.size());
  bool nest_seen = false;
  const bool blocked = list_->model()->blockSignals(true);
  for (const std::string& id : order) {
    Card& record = cards_[id];
    if (record.item != nullptr) continue;  // a repeated id keeps its first place
    const auto c = changed.find(id);
    record.item = add_filled_item(c != changed.end() ? *c->second : record.row, nest_seen);
    record.signature = 0;  // known to the changes that follow as just placed
    placed.push_back(id);
  }
  announce_filled_items(blocked);
  order_ = std::move(placed);
}

QListWidgetItem* PreparationListView::add_filled_item(const PreparationRow& row, bool& nest_seen) {
  if (row.row_kind() == PreparationRowKind::file && row.parent_id.empty() && nest_seen && separator_ == nullptr) {
    separator_ = new_separator_item();
    list_->addItem(separator_);
  }
  if (is_nest_part(row.row_kind())) nest_seen = true;
  auto* item = new FilledItem(row, language_);
  list_->addItem(item);
  return item;
}

void PreparationListView::announce_filled_items(bool blocked) {
  list_->model()->blockSignals(blocked);
  // The view, its selection and its current row learn of the rows at once;
  // the list was empty, so nothing of theirs is lost.
  list_->reset();
  if (separator_ != nullptr) list_->setItemWidget(separator_, make_separator_line());
}

void PreparationListView::build_or_queue_cards(const std::vector<std::string>& ids,
                                               const std::unordered_set<std::string_view>& arrived, bool first_fill) {
  // A few cards now (rows whose texts changed show it at once, rows that
  // arrive in view appear at once; an empty list filled gets its first
  // screen); more go to the batches, so that a large arrival never holds
  // the window. Every card gets the viewport's width as it is made.
  const int width = std::max(1, list_->viewport()->width());
  const QRect view = list_->viewport()->rect();
  const std::size_t now = !first_fill                        ? std::min(ids.size(), kChangedCardsAtOnce)
                          : ids.size() <= kCardsAtOnce       ? ids.size()
                          : ids.size() > kFilledWithoutCards ? 0
                                                             : kCardsFirst;
  // Where each card made now goes, asked of the list before the first is
  // made: each new card makes the list lay itself out again on its next
  // turn, and asking after it would lay every row out there and then.
  // A long list filled gets the cards in view only: they stand in list
  // order, so the first one below the view ends them.
  const bool fill_in_view = first_fill && ids.size() > kCardsAtOnce;
  bool below_view = false;
  bool left = false;
  std::vector<std::pair<Card*, QRect>> made;
  for (const std::string& id : ids) {
    const auto it = cards_.find(id);
    if (it == cards_.end() || !it->second.card_pending || it->second.item == nullptr) continue;
    const QRect rect = made.size() < now && !below_view ? list_->visualItemRect(it->second.item) : QRect();
    if (fill_in_view && !made.empty() && rect.top() > view.bottom()) below_view = true;
    // Rows that arrive, or lost their cards, out of view get them once near it.
    const bool later = fill_in_view ? below_view
                                    : !first_fill &&
                                          (arrived.count(id) != 0 || list_->itemWidget(it->second.item) == nullptr) &&
                                          !rect.intersects(view);
    if (made.size() >= now || later) {
      left = true;  // the batches make it once its row is near the view
      continue;
    }
    made.emplace_back(&it->second, rect);
  }
  for (auto& [record, rect] : made) {
    QFrame* card = make_card(record->row);
    card->setFixedWidth(width);
    const bool selected = record->item->isSelected();
    card->setProperty("selected", selected);
    card->setAccessibleDescription(preparation_card_state_record(card, selected));
    list_->setItemWidget(record->item, card);  // the old card is deleted
    // In its place at once, before the next event reaches it.
    card->setGeometry(rect.x(), rect.y(), width, rect.height());
    record->card_pending = false;
    note_card_row(list_->row(record->item));
  }
  if (left && !card_timer_.isActive()) card_timer_.start();
}

void PreparationListView::note_selection(const QItemSelection& selected,
                                                     const QItemSelection& deselected) {
  selection_as_applied_ = false;
  QItemSelectionModel* model = list_->selectionModel();
  const auto note = [this, model](const QItemSelection& ranges, bool on) {
    for (const QItemSelectionRange& range : ranges) {
      for (int r = range.top(); r <= range.bottom(); ++r) {
        const QModelIndex index = range.model()->index(r, 0, range.parent());
        // A report may name a row twice (overlapping ranges): what the
        // selection holds now decides.
        const bool selected = on && model->isSelected(index);
        const std::string id = index.data(kPrepRoleId).toString().toStdString();
        if (!id.empty()) {
          const auto it = selected_.find(id);
          if (selected && it == selected_.end()) {
            const bool source = rip_source(index);
            selected_.emplace(id, SelectedRow{source});
            selected_sources_ += source ? 1 : 0;
          } else if (!on && !model->isSelected(index) && it != selected_.end()) {
            selected_sources_ -= it->second.source ? 1 : 0;
            selected_.erase(it);
          }
        }
        // The card mirrors its own row's change; the others keep theirs.
        QWidget* card = list_->indexWidget(index);
        const bool shown = model->isSelected(index);
        if (card == nullptr || card->objectName() != QLatin1String("prepCard")) continue;
        if (card->property("selected").toBool() == shown) continue;
        card->setProperty("selected", shown);
        card->setAccessibleDescription(preparation_card_state_record(card, shown));
        repolish(card);
      }
    }
  };
  note(deselected, false);
  note(selected, true);
}

void PreparationListView::renote_selected_row(const QListWidgetItem* item) {
  if (item == nullptr || !item->isSelected()) return;
  const auto it = selected_.find(item_id(item).toStdString());
  if (it == selected_.end()) return;
  const bool source = rip_source(list_->indexFromItem(item));
  selected_sources_ += (source ? 1 : 0) - (it->second.source ? 1 : 0);
  it->second.source = source;
}

void PreparationListView::forget_selection() {
  selected_.clear();
  selected_sources_ = 0;
}

QListWidgetItem* PreparationListView::first_item() const {
  if (list_ == nullptr) return nullptr;
  for (int i = 0; i < list_->count(); ++i) {
    if (list_item_has_id(list_->item(i))) return list_->item(i);
  }
  return nullptr;
}

QListWidgetItem* PreparationListView::find_item(const QString& row_id) const {
  if (list_ == nullptr || row_id.isEmpty()) return nullptr;
  if (records_valid_ && list_->count() == list_items_) {
    const auto it = cards_.find(row_id.toStdString());
    return it == cards_.end() ? nullptr : it->second.item;
  }
  for (int i = 0; i < list_->count(); ++i) {
    if (item_id(list_->item(i)) == row_id) return list_->item(i);
  }
  return nullptr;
}

std::vector<std::string> PreparationListView::selected_ids() const {
  std::vector<std::string> ids;
  if (list_ == nullptr) return ids;
  for (const QListWidgetItem* item : list_->selectedItems()) {
    const QString id = item_id(item);
    if (!id.isEmpty()) ids.push_back(id.toStdString());
  }
  return ids;
}

std::vector<std::string> PreparationListView::selected_rip_source_ids() const {
  std::vector<std::string> ids;
  if (list_ == nullptr) return ids;
  std::set<std::string> seen;
  for (const QListWidgetItem* item : list_->selectedItems()) {
    if (!list_item_has_id(item)) continue;
    const auto kind = preparation_row_kind_of(item->data(kPrepRoleKind).toString());
    const bool source = kind == PreparationRowKind::nest ||
                        (kind == PreparationRowKind::file && item->data(kPrepRoleParent).toString().isEmpty());
    const std::string id = item_id(item).toStdString();
    if (source && seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

void PreparationListView::select_ids(const std::vector<std::string>& ids) {
  if (list_ == nullptr || list_->selectionModel() == nullptr) return;
  const bool guard = std::exchange(selection_muted_, true);
  QItemSelectionModel* selection = list_->selectionModel();
  // Only the rows that enter or leave the selection are touched: a poll
  // carries the whole selection, which is most often what the list shows.
  std::vector<int> entering;
  std::vector<int> leaving;
  const bool by_records = records_valid_ && list_->count() == list_items_;
  if (by_records && selection_as_applied_ && ids == applied_selection_) {
    // The list shows the selection last applied, over the same items: a poll
    // of thousands of selected rows costs a comparison.
    settle_selection();
    selection_muted_ = guard;
    return;
  }
  if (by_records) {
    const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    std::vector<QListWidgetItem*> enter_items;
    std::vector<QListWidgetItem*> leave_items;
    for (const std::string& id : ids) {
      if (selected_.count(id) != 0) continue;
      const auto it = cards_.find(id);
      if (it != cards_.end() && list_item_has_id(it->second.item)) enter_items.push_back(it->second.item);
    }
    for (const auto& [id, row] : selected_) {
      if (wanted.count(id) != 0) continue;
      const auto it = cards_.find(id);
      if (it != cards_.end() && it->second.item != nullptr) leave_items.push_back(it->second.item);
    }
    // Each item's place: cheap for a few; many are found by one walk below.
    const std::size_t few = static_cast<std::size_t>(list_->count()) / 8 + 16;
    if (enter_items.size() + leave_items.size() <= few) {
      for (QListWidgetItem* item : enter_items) entering.push_back(list_->row(item));
      for (QListWidgetItem* item : leave_items) leaving.push_back(list_->row(item));
    } else {
      std::unordered_set<const QListWidgetItem*> in(enter_items.begin(), enter_items.end());
      std::unordered_set<const QListWidgetItem*> out(leave_items.begin(), leave_items.end());
      for (int i = 0; i < list_->count(); ++i) {
        const QListWidgetItem* item = list_->item(i);
        if (in.count(item) != 0) entering.push_back(i);
        if (out.count(item) != 0) leaving.push_back(i);
      }
    }
  } else {
    // The records do not account for the items: every item is compared.
    const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    for (int i = 0; i < list_->count(); ++i) {
      QListWidgetItem* item = list_->item(i);
      if (!list_item_has_id(item)) continue;
      // By position: an item's own index lookup searches the list after rows were inserted before it.
      const bool on = wanted.count(item_id(item).toStdString()) > 0;
      if (selection->isSelected(list_->model()->index(i, 0)) == on) continue;
      (on ? entering : leaving).push_back(i);
    }
  }
  // One selection change for each direction, not one per item: each change
  // runs the selection handlers.
  const auto ranges = [this](std::vector<int>& rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QItemSelection out;
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t j = i;
      while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
      out.append(QItemSelectionRange(list_->model()->index(rows[i], 0), list_->model()->index(rows[j], 0)));
      i = j + 1;
    }
    return out;
  };
  const QItemSelection deselect = ranges(leaving);
  const QItemSelection select = ranges(entering);
  if (!deselect.isEmpty()) selection->select(deselect, QItemSelectionModel::Deselect);
  if (!select.isEmpty()) selection->select(select, QItemSelectionModel::Select);
  // A change has run the selection handler, which set the action button.
  if (select.isEmpty() && deselect.isEmpty()) settle_selection();
  if (by_records) {
    applied_selection_ = ids;
    selection_as_applied_ = true;
  }
  selection_muted_ = guard;
}

void PreparationListView::apply_selection(const std::vector<std::string>& ids, bool select_first) {
  if (list_ == nullptr) return;
  if (ids.empty()) {
    sync_card_states();
    settle_selection();
    return;
  }
  const bool guard = std::exchange(selection_muted_, true);
  select_ids(ids);
  if (select_first && list_->selectedItems().isEmpty()) {
    if (QListWidgetItem* first = first_item()) first->setSelected(true);
  }
  sync_card_states();
  settle_selection();
  selection_muted_ = guard;
}

void PreparationListView::select_row(const QString& row_id, Qt::KeyboardModifiers modifiers) {
  QListWidgetItem* item = find_item(row_id);
  if (item == nullptr || list_->selectionModel() == nullptr || list_->model() == nullptr) return;
  const bool guard = std::exchange(selection_muted_, true);
  QItemSelectionModel* model = list_->selectionModel();
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
  if (!(modifiers & Qt::ControlModifier)) flags |= QItemSelectionModel::Clear;
  const QModelIndex target = list_->indexFromItem(item);
  const QModelIndex current = list_->currentIndex();
  if ((modifiers & Qt::ShiftModifier) && current.isValid()) {
    const int top = std::min(current.row(), target.row());
    const int bottom = std::max(current.row(), target.row());
    model->select(QItemSelection(list_->model()->index(top, 0), list_->model()->index(bottom, 0)), flags);
  } else {
    model->select(target, flags);
  }
  model->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
  sync_card_states();
  selection_muted_ = guard;
}

bool PreparationListView::handle_viewport_event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::ContextMenu) {
    // The mouse's own context-menu event: the right release opens the menu.
    if (static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Mouse) return false;
    event->accept();
    return true;
  }
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint pos = mouse->position().toPoint();
  QListWidgetItem* item = list_->itemAt(pos);
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton && list_item_has_id(item)) {
    // The press settles the row under it without taking a selected row out of the selection.
    if (item->isSelected()) {
      list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    } else {
      select_row(item_id(item), mouse->modifiers());
    }
    event->accept();
    return true;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && item == nullptr) {
    list_->reset_interaction();
    list_->setSelectionRectVisible(true);
    list_->viewport()->update();
    if (callbacks_.empty_pressed) callbacks_.empty_pressed();
    return false;
  }
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton && list_item_has_id(item)) {
    if (callbacks_.context_menu) callbacks_.context_menu(pos);
    return true;
  }
  return false;
}

void PreparationListView::clear_selection() {
  if (list_ == nullptr) return;
  const bool guard = std::exchange(selection_muted_, true);
  list_->clearSelection();
  list_->setCurrentRow(-1);
  list_->setCurrentItem(nullptr);
  sync_card_states();
  selection_muted_ = guard;
}

void PreparationListView::sync_card_states() {
  if (list_ == nullptr) return;
  QItemSelectionModel* selection = list_->selectionModel();
  // Only rows with cards can show a state.
  const int end = std::min(list_->count(), card_rows_.second);
  for (int i = std::max(0, card_rows_.first); i < end; ++i) {
    // By position: an item's own index lookup searches the list after rows were inserted before it.
    const QModelIndex index = list_->model()->index(i, 0);
    QWidget* card = list_->indexWidget(index);
    if (card == nullptr || card->objectName() != QLatin1String("prepCard")) continue;
    const bool selected = selection != nullptr && selection->isSelected(index);
    // A card whose selection did not change keeps its record and style:
    // a long list is walked on every selection change.
    if (card->property("selected").toBool() == selected) continue;
    card->setProperty("selected", selected);
    card->setAccessibleDescription(preparation_card_state_record(card, selected));
    repolish(card);
  }
}

int PreparationListView::displayed_quantity(const PreparationRow& row) const {
  const auto pending = pending_quantities_.constFind(to_qstring(row.id));
  return pending != pending_quantities_.cend() ? std::clamp(pending.value(), 1, 999) : row.quantity;
}

void PreparationListView::set_card_quantity(const QString& row_id, int quantity) {
  if (row_id.isEmpty() || list_ == nullptr) return;
  const int value = std::clamp(quantity, 1, 999);
  // The records know where the row's card is; without them, the first card with the id.
  QListWidgetItem* item = nullptr;
  QWidget* card = nullptr;
  if (records_valid_ && list_->count() == list_items_) {
    item = find_item(row_id);
    card = item != nullptr ? list_->itemWidget(item) : nullptr;
  } else {
    for (int i = 0; i < list_->count() && card == nullptr; ++i) {
      QWidget* widget = list_->itemWidget(list_->item(i));
      if (widget != nullptr && widget->property("rowId").toString() == row_id) {
        item = list_->item(i);
        card = widget;
      }
    }
  }
  if (card == nullptr || card->property("rowId").toString() != row_id) return;
  {
    card->setProperty("rowQuantity", static_cast<unsigned>(value));
    if (auto* spin = card->findChild<QSpinBox*>(QStringLiteral("prepQtySpin"))) {
      const bool blocked = spin->blockSignals(true);
      spin->setValue(value);
      spin->setProperty("committedValue", value);
      spin->blockSignals(blocked);
      spin->setAccessibleDescription(preparation_card_state_record(card, item->isSelected()));
    }
    card->setAccessibleDescription(preparation_card_state_record(card, item->isSelected()));
    card->update();
  }
}

void PreparationListView::reconcile_pending_quantities(const PreparationRowsDelta& delta, bool skip) {
  if (pending_quantities_.isEmpty() || skip) return;
  const QStringList ids = pending_quantities_.keys();
  const bool changes_only = delta.changes_since != 0;
  static const std::vector<PreparationRow> kNoRows;
  static const std::vector<std::string> kNoOrder;
  const std::vector<PreparationRow>& rows = delta.rows != nullptr ? *delta.rows : kNoRows;
  const std::vector<std::string>& order = delta.order != nullptr ? *delta.order : kNoOrder;
  for (const QString& id : ids) {
    const std::string key = id.toStdString();
    // The row as the delta leaves it: among its rows, or, for a delta of
    // changes, the listed row unless the new order dropped it.
    const PreparationRow* row = nullptr;
    const auto sent = std::find_if(rows.begin(), rows.end(),
                                   [&](const PreparationRow& r) { return r.id == key; });
    if (sent != rows.end()) {
      row = &*sent;
    } else if (changes_only) {
      const auto it = cards_.find(key);
      const bool kept = !delta.order_changed || std::find(order.begin(), order.end(), key) != order.end();
      if (it != cards_.end() && kept) row = &it->second.row;
    }
    if (row == nullptr) {
      const int misses = pending_quantity_misses_.value(id) + 1;
      if (misses >= 4) {
        pending_quantities_.remove(id);
        pending_quantity_misses_.remove(id);
      } else {
        pending_quantity_misses_.insert(id, misses);
      }
      continue;
    }
    pending_quantity_misses_.remove(id);
    if (std::clamp(pending_quantities_.value(id), 1, 999) == std::clamp(row->quantity, 1, 999)) {
      pending_quantities_.remove(id);
    }
  }
}

PreparationRowsDelta preparation_rows_delta(const MainWindowSnapshot& snapshot) {
  PreparationRowsDelta delta;
  delta.rows = &snapshot.preparation_rows;
  delta.changes_since = snapshot.preparation_changes_since;
  delta.version = snapshot.preparation_version;
  delta.order_changed = snapshot.preparation_order_changed;
  delta.order = &snapshot.preparation_order;
  return delta;
}

PreparationListView::PreparationListView(PreparationListCallbacks callbacks, UiLanguage language, QWidget* parent)
    : QFrame(parent), callbacks_(std::move(callbacks)), language_(language) {
  PreparationCardActions actions;
  actions.row_action = [this](const std::string& row_id, const char* action) {
    if (callbacks_.row_action) callbacks_.row_action(row_id, action);
  };
  // Typed copies show until the rows confirm them.
  actions.copies_typed = [this](const QString& row_id, int quantity) {
    set_pending_quantity(row_id, quantity);
    if (callbacks_.copies_typed) callbacks_.copies_typed(row_id, quantity);
  };
  card_maker_ = std::make_unique<PreparationCards>(std::move(actions), language_);
  style_main_panel(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header_ = make_section_title(preparation_summary_text(0, 0, language_));
  layout->addWidget(header_);

  list_ = new PreparationListWidget;
  list_->setObjectName(QStringLiteral("preparationList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setStyleSheet(QStringLiteral(
      "QListWidget#preparationList {  border: none;  background: #171b20;  outline: none;}"
      "QListWidget#preparationList::item {  border: none;  padding: 0px;}"
      "QListWidget#preparationList::item:selected {  background: transparent;  color: #c8d0d8;}") +
      preparation_card_style_sheet());
  list_->setItemDelegate(new CardPlacingDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionRectVisible(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Rows move by drag inside the list (a card's drag is the view's own).
  list_->setDragEnabled(true);
  list_->setAcceptDrops(true);
  list_->setDropIndicatorShown(false);
  list_->setDragDropMode(QAbstractItemView::DragDrop);
  list_->setDefaultDropAction(Qt::MoveAction);
  list_->set_drop_handler([this](std::vector<std::string> ids, std::string target) {
    if (callbacks_.rows_dropped) callbacks_.rows_dropped(std::move(ids), std::move(target));
  });
  // The selection's own change report, which names the rows that entered
  // and left it; the owner hears of it once they are noted.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            note_selection(selected, deselected);
            if (callbacks_.selection_changed) callbacks_.selection_changed(!selection_muted_);
          });
  // Rows that come into view get their cards from the next turn on.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    schedule_rows_in_view_report();
    if (!card_timer_.isActive()) card_timer_.start();
  });
  in_view_timer_.setSingleShot(true);
  in_view_timer_.setInterval(0);
  card_timer_.setSingleShot(true);
  card_timer_.setInterval(0);
  connect(&card_timer_, &QTimer::timeout, this, [this] { build_pending_cards(); });
  connect(&in_view_timer_, &QTimer::timeout, this, [this] { report_rows_in_view(); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (callbacks_.double_clicked) callbacks_.double_clicked(item);
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (callbacks_.context_menu) callbacks_.context_menu(pos);
  });
  install_gestures();
  layout->addWidget(list_, 1);
}

PreparationListView::~PreparationListView() = default;

void PreparationListView::set_language(UiLanguage language) {
  language_ = language;
  card_maker_->set_language(language);
}

void PreparationListView::update_header() {
  header_->setText(preparation_summary_text(file_count_, nest_count_, language_));
}

QFrame* PreparationListView::make_card(const PreparationRow& row) {
  QFrame* card = callbacks_.make_card ? callbacks_.make_card(row) : nullptr;
  if (card == nullptr) card = card_maker_->build(row, displayed_quantity(row), list_->viewport());
  watch_card(card);
  return card;
}

void PreparationListView::settle_selection() {
  if (callbacks_.selection_settled) callbacks_.selection_settled();
}

bool PreparationListView::mute_selection_reports(bool muted) { return std::exchange(selection_muted_, muted); }

void PreparationListView::set_pending_quantity(const QString& row_id, int quantity) {
  if (row_id.isEmpty()) return;
  const int value = std::clamp(quantity, 1, 999);
  pending_quantities_.insert(row_id, value);
  pending_quantity_misses_.remove(row_id);
  set_card_quantity(row_id, value);
}

void PreparationListView::clear_pending_quantities() {
  pending_quantities_.clear();
  pending_quantity_misses_.clear();
}

void PreparationListView::show_pending_quantities() {
  for (auto it = pending_quantities_.cbegin(); it != pending_quantities_.cend(); ++it) {
    set_card_quantity(it.key(), it.value());
  }
}

void PreparationListView::fit_cards_to_viewport() {
  const int width = std::max(1, list_->viewport()->width());
  const int end = std::min(list_->count(), card_rows_.second);
  for (int i = std::max(0, card_rows_.first); i < end; ++i) {
    if (QWidget* widget = list_->itemWidget(list_->item(i))) {
      widget->setFixedWidth(width);
      widget->updateGeometry();
    }
  }
  // The line before the loose files may lie outside the rows with cards.
  if (QWidget* line = separator_ != nullptr ? list_->itemWidget(separator_) : nullptr) line->setFixedWidth(width);
  list_->doItemsLayout();
  // A resized list shows other rows, which may lack their cards.
  schedule_rows_in_view_report();
  if (!card_timer_.isActive()) card_timer_.start();
}

void PreparationListView::schedule_card_fit() {
  QTimer::singleShot(0, this, [this] { fit_cards_to_viewport(); });
}

}  // namespace qor::qtui
