// The RIP output list view: the rebuild from the output rows that keeps the
// operator's selection, the row widgets and the fit of their columns, what a
// selection stands for, and the list's own gestures and menu, each handed to
// the owner through the callbacks.

#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui/qtui/shared/placeholder_text.h"

#include "core/fnv1a.h"
#include "gui/common/dialog_helpers.h"
#include "gui/qtui/shared/elided_label.h"
#include "gui/qtui/shared/qt_telemetry.h"
#include "gui/text/ui_text.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QListWidgetItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QSet>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace qor::qtui {
namespace {

// A key of 0 means "no order" and sorts after every other key.
std::uint64_t order_key(const QueueRow& row) {
  // The largest key lets combined_output_rows sort with a plain less-than and still put rows
  // without a job number last.
  return row.job_number == 0 ? std::numeric_limits<std::uint64_t>::max() : row.job_number;
}

bool is_child_row(const QueueRow& row) { return row.kind == "rip_output_child"; }
bool is_group_row(const QueueRow& row) { return row.kind == "rip_output_group"; }

// In the row's language where the language files have the text: the state,
// and a detail or reason such as a damaged file's cause.
QString tool_tip_text(const QueueRow& row, UiLanguage language) {
  // The title stays as it is; the detail, the status and the reason go through the translation.
  const QString title = to_qstring(row.title);
  const QString detail = to_qstring(ui_translate_source_text(row.detail, language));
  QString tip = detail.isEmpty() ? title : title.isEmpty() ? detail : title + u'\n' + detail;
  // A failed send says why, where the row has no room for it.
  if (!row.status_reason.empty()) {
    const QString reason = to_qstring(ui_translate_source_text(row.status, language)) + QStringLiteral(": ") +
                           to_qstring(ui_translate_source_text(row.status_reason, language));
    tip = tip.isEmpty() ? reason : tip + u'\n' + reason;
  }
  return tip;
}

QLabel* add_row_label(QHBoxLayout* layout, const QString& text, const QString& name, const QString& tool_tip,
                      int width) {
  // Made without a parent: adding it to the layout hands it to the row widget, which deletes it.
  auto* label = new ElidedLabel(text);
  label->setObjectName(name);
  label->setToolTip(tool_tip);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The detail and the status keep 10 pixels clear on the right, so that their text does not run
  // up to the next column.
  if (name != QLatin1String("ripOutputTitleText")) label->setContentsMargins(0, 0, 10, 0);
  // Every column has its width set; the rows' fit shares the room out.
  label->setFixedWidth(std::max(0, width));
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  layout->addWidget(label);
  return label;
}

// A null item gives an empty id, so the tests below that build on it simply answer false for the
// null that itemAt and currentItem can return.
QString item_id(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kRipRoleId).toString();
}
bool item_has_id(const QListWidgetItem* item) { return !item_id(item).isEmpty(); }
// The id's prefix tells an output from a job, whose ids start with "queue:".
bool is_output_item(const QListWidgetItem* item) {
  return item_has_id(item) && item_id(item).startsWith(QLatin1String("ripout:"));
}
QString item_kind(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kRipRoleKind).toString();
}
QString item_parent(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kRipRoleParent).toString();
}
// Needs the output prefix as well as the kind. Code that asks for the kind alone also catches a
// group row whose id is not an output's.
bool is_group_item(const QListWidgetItem* item) {
  return is_output_item(item) && item_kind(item) == QLatin1String("rip_output_group");
}
bool is_child_item(const QListWidgetItem* item) {
  return is_output_item(item) && item_kind(item) == QLatin1String("rip_output_child");
}
bool ready_flag(const QListWidgetItem* item) { return is_output_item(item) && item->data(kRipRoleReady).toBool(); }
// Together with is_sendable this splits the ready outputs in two: those with the file mode flag
// are for saving, the others for the printer.
bool save_to_folder_flag(const QListWidgetItem* item) {
  return ready_flag(item) && item->data(kRipRoleReadyForSave).toBool();
}
bool is_sendable(const QListWidgetItem* item) { return ready_flag(item) && !save_to_folder_flag(item); }
// Does not ask for an output, since running jobs carry the flag too.
bool busy_flag(const QListWidgetItem* item) { return item != nullptr && item->data(kRipRoleActive).toBool(); }
bool names_job_or_output(const QString& id) {
  return id.startsWith(QLatin1String("queue:")) || id.startsWith(QLatin1String("ripout:"));
}

int manhattan(const QPoint& a, const QPoint& b) { return (a - b).manhattanLength(); }

QString text_with_count(UiTextId id, UiLanguage language, long long count) {
  return fill_placeholder(ui_text_qstring(id, language), u"{count}", QString::number(count));
}

}  // namespace

std::vector<QueueRow> combined_output_rows(const MainWindowSnapshot& snapshot) {
  std::vector<QueueRow> rows = snapshot.queue_rows;
  rows.insert(rows.end(), snapshot.ready_output_rows.begin(), snapshot.ready_output_rows.end());
  // The sort is stable, so rows with the same job number keep their order: queue rows before
  // finished outputs, and each source in its own order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const QueueRow& a, const QueueRow& b) { return order_key(a) < order_key(b); });
  return rows;
}

// The fingerprint by which apply decides whether to rebuild. A new field whose change should
// redraw the list has to be mixed in here.
std::uint64_t output_rows_signature(const std::vector<QueueRow>& rows) {
  std::uint64_t h = fnv1a64_word(kFnv1a64SeededStart, static_cast<std::uint64_t>(rows.size()));
  const auto mix = [&h](std::uint64_t v) { h = fnv1a64_word(h, v); };
  for (const QueueRow& row : rows) {
    for (const std::string* text : {&row.id, &row.title, &row.status, &row.detail, &row.kind, &row.parent_id}) {
      // Each text is hashed by itself before it is mixed in, so that moving a character from the
      // end of one field to the start of the next gives different input.
      mix(fnv1a_hash_seeded(*text));
    }
    mix(row.job_number);
    // Values outside 0 to 100 count as the nearest limit, and counts below 1 as 0, so changes
    // among them cause no rebuild.
    mix(static_cast<std::uint64_t>(std::clamp(row.progress_percent, 0, 100)));
    mix(static_cast<std::uint64_t>(row.file_count < 1 ? 0 : row.file_count));
    for (bool flag : {row.in_progress, row.selected, row.sendable, row.file_mode_sendable, row.expanded}) {
      mix(flag ? 1 : 0);
    }
  }
  return h;
}

RipOutputListView::RipOutputListView(RipOutputListCallbacks callbacks, UiLanguage language, QWidget* parent)
    : QFrame(parent), callbacks_(std::move(callbacks)), language_(language) {
  setObjectName(QStringLiteral("ripOutputListView"));
  setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  header_ = new RipOutputColumnHeaderLabel;
  header_->setObjectName(QStringLiteral("queueSummary"));
  header_->set_column_widths(detail_width_, status_width_);
  // A drag on the header comes in here, and set_column_widths writes the clamped widths back to
  // the header. That ends there, because the header's setters do not call back.
  header_->set_resize_callback([this](int detail, int status) { set_column_widths(detail, status); });
  header_->setStyleSheet(QStringLiteral(
      "QLabel#queueSummary {  border: none;  color: #8f99a3;  background: transparent;  padding: 5px 10px;}"));

  list_ = new RipOutputListWidget;
  list_->setObjectName(QStringLiteral("queueList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionRectVisible(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The columns are fitted to the viewport's width, so there is nothing to scroll to sideways.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setMouseTracking(true);
  list_->viewport()->setMouseTracking(true);
  QPalette palette = list_->palette();
  // Set for the three colour groups alike, so that a selection looks the same when the window
  // loses focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Highlight, QColor(0x26, 0x38, 0x4d));
    palette.setColor(group, QPalette::HighlightedText, QColor(0xee, 0xf6, 0xff));
  }
  list_->setPalette(palette);
  list_->setStyleSheet(QStringLiteral(
      "QListWidget#queueList {  border: none;  background: #171b20;  outline: none;}"
      "QListWidget#queueList::item {  border: none;  border-bottom: 1px solid #20262d;  padding: 6px 8px;  "
      "min-height: 26px;}"
      "QListWidget#queueList::item:hover {  background: #1a2027;}"
      "QListWidget#queueList::item:selected, QListWidget#queueList::item:selected:active, "
      "QListWidget#queueList::item:selected:!active {  background: #26384d;  color: #eef6ff;}"));

  layout->addWidget(header_);
  layout->addWidget(list_, 1);

  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { on_selection_changed(); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { activate(item); });
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // make_menu only builds the menu and returns null where there is none to show; exec blocks
    // until it closes, and the unique_ptr then deletes it.
    std::unique_ptr<QMenu> menu = make_menu(pos);
    if (menu) menu->exec(list_->viewport()->mapToGlobal(pos));
  });
  // The viewport receives the mouse, resize and tool tip events of a list, so the filter has to
  // sit there and not on the list.
  list_->viewport()->installEventFilter(this);
}

RipOutputListView::~RipOutputListView() = default;

QString RipOutputListView::bilingual(const char* english, const char* russian) const {
  return ui_text_bilingual(language_, english, russian);
}

// Returns whether the list was rebuilt. Equal rows leave the items, the scroll position and a
// selection in progress untouched.
bool RipOutputListView::apply(const std::vector<QueueRow>& rows) {
  const std::uint64_t signature = output_rows_signature(rows);
  if (signature == rows_signature_) return false;
  rebuild(rows);
  // Stored after the rebuild, so a rebuild that throws is tried again on the next call.
  rows_signature_ = signature;
  return true;
}

void RipOutputListView::rebuild(const std::vector<QueueRow>& rows) {
  QElapsedTimer elapsed;
  elapsed.start();

  // The operator's selection first; the remembered one when the list shows
  // none; the rows' own only without either.
  QString current_id;
  QStringList previous;
  // Ids are collected, not items, because the clear below deletes the items.
  if (QListWidgetItem* current = list_->currentItem()) current_id = item_id(current);
  for (const QListWidgetItem* item : list_->selectedItems()) {
    const QString id = item_id(item);
    if (!id.isEmpty() && !previous.contains(id)) previous << id;
  }
  // The current row stands in only when nothing is selected. clear_selection therefore has to
  // reset the current row as well, or the next rebuild would select it again.
  if (previous.isEmpty() && !current_id.isEmpty()) previous << current_id;
  if (previous.isEmpty()) {
    for (const std::string& id : remembered_ids_) {
      if (!id.empty() && !previous.contains(to_qstring(id))) previous << to_qstring(id);
    }
  }
  QStringList explicit_selection;
  for (const QueueRow& row : rows) {
    if (row.selected) explicit_selection << to_qstring(row.id);
  }

  // Clearing and reselecting emit selection changes, and on_selection_changed would then overwrite
  // the remembered ids with a half-built state. The old value is put back at the end, so a caller
  // that was already quiet stays so.
  const bool quiet = std::exchange(quiet_, true);
  // A press on the empty area before the rebuild must not count as a click when the button comes
  // up over new rows.
  empty_press_ = false;
  list_->clear();
  QList<QListWidgetItem*> chosen;
  QListWidgetItem* first = nullptr;
  QListWidgetItem* remembered_current = nullptr;
  for (const QueueRow& row : rows) {
    append_row(row);
    QListWidgetItem* item = list_->item(list_->count() - 1);
    if (item == nullptr) continue;
    const QString id = item_id(item);
    // Once there is an earlier selection, the rows' own selected flags are ignored. Ids that no
    // longer have a row drop out, which can leave nothing selected.
    const bool select = previous.isEmpty() ? explicit_selection.contains(id) : previous.contains(id);
    if (!select) continue;
    chosen << item;
    if (first == nullptr) first = item;
    if (!current_id.isEmpty() && id == current_id) remembered_current = item;
  }
  // The former current row stays current if it was selected again; otherwise the first selected
  // row takes over, or none.
  select_items(chosen, remembered_current != nullptr ? remembered_current : first);
  list_->setVisible(true);

  const long long count = rip_output_logical_count(rows);
  QString text = ui_text_qstring(UiTextId::RipOutputCount, language_);
  text.replace(QStringLiteral("{count}"), QString::number(count));
  // The count text may carry either form of placeholder, so both are filled in.
  if (text.contains(QStringLiteral("%1"))) text.replace(QStringLiteral("%1"), QString::number(count));
  header_->setText(rows.empty() ? ui_text_qstring(UiTextId::RipOutputEmpty, language_) : text);
  quiet_ = quiet;
  fit_columns();
  // Runs once control is back in the event loop, when the viewport has its final width, for
  // example after a scroll bar has appeared. With this view as the timer's context the call is
  // dropped if the view is gone by then.
  QTimer::singleShot(0, this, [this] { fit_rows_to_viewport(); });

  const qint64 ms = elapsed.elapsed();
  // Only slow rebuilds or long lists are logged: from 25 ms or from 75 rows.
  if (ms >= 25 || rows.size() >= 75) {
    append_qt_telemetry_line(std::string("event=qt_apply_queue_list list=rip_output ms=") + std::to_string(ms) +
                             " rows=" + std::to_string(rows.size()) + " logical_count=" + std::to_string(count) +
                             " previous_selected=" + std::to_string(previous.size()) +
                             " explicit_selected=" + std::to_string(explicit_selection.size()));
  }
}

// Replaces the selection in a single step, so the model reports one change instead of one per row.
// An empty list clears it.
void RipOutputListView::select_items(const QList<QListWidgetItem*>& items, QListWidgetItem* current) {
  QItemSelectionModel* model = list_->selectionModel();
  if (model == nullptr) return;
  QItemSelection selection;
  for (QListWidgetItem* item : items) {
    const QModelIndex index = list_->indexFromItem(item);
    if (index.isValid()) selection.select(index, index);
  }
  if (selection.isEmpty()) {
    model->clearSelection();
  } else {
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  const QModelIndex current_index = current != nullptr ? list_->indexFromItem(current) : QModelIndex();
  // NoUpdate moves the current row without touching the selection just made. A null current gives
  // an invalid index, which leaves the list without a current row.
  model->setCurrentIndex(current_index, QItemSelectionModel::NoUpdate);
  list_->viewport()->update();
}

// Adds exactly one item at the end; rebuild relies on that when it fetches the last item. The data
// roles hold what the selection and menu code reads later, since the QueueRow itself is not kept.
void RipOutputListView::append_row(const QueueRow& row) {
  auto* item = new QListWidgetItem;
  item->setData(kRipRoleId, to_qstring(row.id));
  item->setData(kRipRoleTitle, to_qstring(row.title));
  item->setData(kRipRoleReady, row.sendable);
  item->setData(kRipRoleReadyForSave, row.file_mode_sendable);
  item->setData(kRipRoleKind, to_qstring(row.kind));
  item->setData(kRipRoleParent, to_qstring(row.parent_id));
  item->setData(kRipRoleChildCount, row.file_count);
  item->setData(kRipRoleExpanded, row.expanded);
  item->setData(kRipRoleOrderKey, QVariant::fromValue<qulonglong>(row.job_number));
  item->setData(kRipRoleActive, row.in_progress);
  item->setData(kRipRoleStatus, to_qstring(row.status));
  item->setForeground(rip_output_state_colour(row));
  if (is_child_row(row)) item->setBackground(QColor(0x11, 0x15, 0x1a));
  item->setToolTip(tool_tip_text(row, language_));
  // The width of 0 leaves the row's width to fit_rows_to_viewport; only the height counts here.
  item->setSizeHint(QSize(0, is_child_row(row) ? 28 : 32));
  item->setFlags((item->flags() & ~Qt::ItemIsEditable) | Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  // The item has to be in the list before setItemWidget, which finds the widget's place through
  // the item's index.
  list_->addItem(item);
  list_->setItemWidget(item, make_row_widget(row));
}

QWidget* RipOutputListView::make_row_widget(const QueueRow& row) {
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("ripOutputRow"));
  // Clicks and hovering pass through the widget to the viewport, so selection, the marker strip
  // and the event filter work as if the list had drawn the row itself.
  widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  widget->setAttribute(Qt::WA_StyledBackground, true);
  auto* layout = new QHBoxLayout(widget);
  // The margins, the marker's 10 and the three gaps of 8 make up kRipOutputRowChrome: 2 + 10 + 24
  // + 16 = 52. header_borders relies on the same right margin and gap, so the three change
  // together.
  layout->setContentsMargins(2, 0, 16, 1);
  layout->setSpacing(8);
  const QString tool_tip = tool_tip_text(row, language_);

  QWidget* first = nullptr;
  if (is_child_row(row)) {
    first = new RipOutputChildIndentWidget;
    // 18 wider than the marker; kRipOutputChildIndentExtra takes those 18 off the title, so the
    // detail and status columns still line up with the other rows.
    first->setFixedWidth(28);
  } else {
    first = new RipOutputToggleMarkerWidget(is_group_row(row), row.expanded);
    first->setFixedWidth(10);
    first->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    first->setObjectName(QStringLiteral("ripOutputToggleMarker"));
    first->setToolTip(tool_tip);
  }
  first->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  first->setAttribute(Qt::WA_NoSystemBackground, true);
  layout->addWidget(first);

  // Until the fit of the whole list runs, the title takes what the
  // operator's column widths leave of the list's width.
  const int room = list_->viewport()->width() - kRipOutputRowChrome;
  // For a viewport of 400 the room is 348. With columns of 152 and 96 the title gets 100, and 82
  // in a sheet row.
  const int title_width =
      room - detail_width_ - status_width_ - (is_child_row(row) ? kRipOutputChildIndentExtra : 0);
  add_row_label(layout, rip_output_title_text(row, language_), QStringLiteral("ripOutputTitleText"), tool_tip,
                title_width);
  add_row_label(layout, rip_output_detail_text(row), QStringLiteral("ripOutputDetailText"), tool_tip, detail_width_);
  add_row_label(layout, rip_output_state_text(row, language_), QStringLiteral("ripOutputStatusText"), tool_tip,
                status_width_);
  layout->addStretch(1);

  const QString colour = rip_output_label_colour(row).name();
  widget->setStyleSheet(QStringLiteral("QWidget#ripOutputRow {  background: transparent;}"
                                       "QLabel#ripOutputTitleText, QLabel#ripOutputDetailText, "
                                       "QLabel#ripOutputStatusText {  background: transparent;  color: %1;}")
                            .arg(colour));
  return widget;
}

// Works in two passes: it measures the widest text of each column over the rows, then gives one
// set of widths to the rows and to the header. Sharing the widths keeps the columns in line.
void RipOutputListView::fit_columns() {
  struct RowLabels {
    ElidedLabel* title;
    ElidedLabel* detail;
    ElidedLabel* status;
    bool child;
  };
  std::vector<RowLabels> rows;
  int title_need = 0;
  int detail_need = 0;
  int status_need = 0;
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    QWidget* widget = list_->itemWidget(item);
    // Rows without a widget or without one of the three labels take part in neither pass.
    if (widget == nullptr) continue;
    RowLabels labels{elided_label_named(widget, QStringLiteral("ripOutputTitleText")),
                     elided_label_named(widget, QStringLiteral("ripOutputDetailText")),
                     elided_label_named(widget, QStringLiteral("ripOutputStatusText")),
                     item->data(kRipRoleKind).toString() == QLatin1String("rip_output_child")};
    if (labels.title == nullptr || labels.detail == nullptr || labels.status == nullptr) continue;
    // A sheet's title starts 18 pixels further right, so it needs a column that much wider. A text
    // of 100 asks for 118, and the second pass takes the 18 off again to leave the label its 100.
    title_need = std::max(title_need, labels.title->needed_width() + (labels.child ? kRipOutputChildIndentExtra : 0));
    detail_need = std::max(detail_need, labels.detail->needed_width());
    status_need = std::max(status_need, labels.status->needed_width());
    rows.push_back(labels);
  }
  const RipOutputColumns columns = rip_output_column_widths(list_->viewport()->width() - kRipOutputRowChrome,
                                                            title_need, detail_need, status_need, detail_width_,
                                                            status_width_);
  for (const RowLabels& labels : rows) {
    labels.title->setFixedWidth(std::max(0, columns.title - (labels.child ? kRipOutputChildIndentExtra : 0)));
    labels.detail->setFixedWidth(columns.detail);
    labels.status->setFixedWidth(columns.status);
  }
  // Zeros for an empty list make the header leave out its border lines.
  header_->set_shown_column_widths(rows.empty() ? 0 : columns.detail, rows.empty() ? 0 : columns.status);
}

// Takes the operator's widths, from a drag on the header among others, and lays the rows out
// again.
void RipOutputListView::set_column_widths(int detail_width, int status_width) {
  detail_width_ = std::clamp(detail_width, kDetailColumnMin, kDetailColumnMax);
  status_width_ = std::clamp(status_width, kStatusColumnMin, kStatusColumnMax);
  // Before the fit, because this also resets the header's drawn widths to the operator's;
  // fit_columns then reports the widths the rows really got.
  header_->set_column_widths(detail_width_, status_width_);
  fit_columns();
  for (int i = 0; i < list_->count(); ++i) {
    if (QWidget* widget = list_->itemWidget(list_->item(i))) {
      widget->updateGeometry();
      widget->update();
    }
  }
  list_->doItemsLayout();
  list_->viewport()->update();
}

// Called through zero timers after a rebuild or a resize. The rows get the viewport's width first,
// then their columns are shared out within it.
void RipOutputListView::fit_rows_to_viewport() {
  const int width = std::max(1, list_->viewport()->width());
  for (int i = 0; i < list_->count(); ++i) {
    if (QWidget* widget = list_->itemWidget(list_->item(i))) {
      widget->setFixedWidth(width);
      widget->updateGeometry();
    }
  }
  fit_columns();
  list_->doItemsLayout();
}

// Brings a group and its sheet rows into agreement before a selection is read. A group that has no
// sheet rows in the list is left as it is.
void RipOutputListView::sync_group_selection() {
  std::map<QString, QListWidgetItem*> groups;
  std::map<QString, std::vector<QListWidgetItem*>> children;
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (item_kind(item) == QLatin1String("rip_output_group")) groups.emplace(item_id(item), item);
    if (item_kind(item) == QLatin1String("rip_output_child") && !item_parent(item).isEmpty()) {
      children[item_parent(item)].push_back(item);
    }
  }
  if (groups.empty() || children.empty()) return;
  // The corrections below must not come back as selection changes, since on_selection_changed
  // reads the selection through this method.
  const QSignalBlocker blocker(list_);
  for (auto& [parent, sheets] : children) {
    const auto group = groups.find(parent);
    if (group == groups.end()) continue;
    const auto n = static_cast<std::ptrdiff_t>(sheets.size());
    // Take a group of 3 sheets. Unselected with 3 sheets selected, it becomes selected. Selected
    // with 1 or 2 sheets, it is dropped and the sheets stay. Selected with none or 3, it has its
    // sheets selected with it.
    const auto s = std::count_if(sheets.begin(), sheets.end(), [](QListWidgetItem* c) { return c->isSelected(); });
    if (!group->second->isSelected()) {
      if (n > 0 && s == n) group->second->setSelected(true);
    } else if (s > 0 && s < n) {
      group->second->setSelected(false);
    } else {
      for (QListWidgetItem* sheet : sheets) sheet->setSelected(true);
    }
  }
}

// The common path of the selected id lists. It may correct the selection first, then returns the
// ids of selected rows that pass the test, without duplicates.
std::vector<std::string> RipOutputListView::collect_selected(
    const std::function<bool(const QListWidgetItem*)>& test) {
  std::vector<std::string> ids;
  sync_group_selection();
  QSet<QString> groups;
  for (int i = 0; i < list_->count(); ++i) {
    const QListWidgetItem* item = list_->item(i);
    if (item->isSelected() && is_group_item(item)) groups.insert(item_id(item));
  }
  std::set<std::string> seen;
  const auto consider = [&](const QListWidgetItem* item) {
    if (item == nullptr || !item->isSelected() || !item_has_id(item) || !test(item)) return;
    // A selected group stands for its sheets.
    if (is_child_item(item) && groups.contains(item_parent(item))) return;
    const std::string id = item_id(item).toStdString();
    if (seen.insert(id).second) ids.push_back(id);
  };
  // The current row goes first and the rest follow in list order; remember_selection takes the
  // front id as the current one. The seen set keeps the loop from adding it again.
  consider(list_->currentItem());
  for (int i = 0; i < list_->count(); ++i) consider(list_->item(i));
  return ids;
}

// With both flags false, jobs are returned too; with sendable_only, outputs meant for saving to a
// folder are left out.
std::vector<std::string> RipOutputListView::selected_ids(bool outputs_only, bool sendable_only) {
  return collect_selected([outputs_only, sendable_only](const QListWidgetItem* item) {
    return (!outputs_only || is_output_item(item)) && (!sendable_only || is_sendable(item));
  });
}

// Ready outputs of both sorts, for the printer and for a folder, unlike selected_saveable_ids with
// its file mode ones.
std::vector<std::string> RipOutputListView::selected_ready_ids() { return collect_selected(ready_flag); }

std::vector<std::string> RipOutputListView::selected_saveable_ids() { return collect_selected(save_to_folder_flag); }

// Takes rows in progress, whether jobs or outputs being sent; make_menu tells the two apart by the
// id's prefix.
std::vector<std::string> RipOutputListView::selected_cancel_ids() {
  return collect_selected(
      [](const QListWidgetItem* item) { return busy_flag(item) && names_job_or_output(item_id(item)); });
}

// Counts outputs, not rows, and leaves jobs out. A selected group of 4 with its 4 sheet rows and
// one single output gives 4 + 1 = 5.
int RipOutputListView::selected_count(bool sendable_only) {
  sync_group_selection();
  const auto passes = [sendable_only](const QListWidgetItem* item) { return !sendable_only || is_sendable(item); };
  QSet<QString> groups;
  int count = 0;
  for (int i = 0; i < list_->count(); ++i) {
    const QListWidgetItem* item = list_->item(i);
    if (!item->isSelected() || !is_group_item(item) || !passes(item)) continue;
    groups.insert(item_id(item));
    // A group whose child count is missing or 0 still counts as one output.
    count += std::max(1, item->data(kRipRoleChildCount).toInt());
  }
  for (int i = 0; i < list_->count(); ++i) {
    const QListWidgetItem* item = list_->item(i);
    if (!item->isSelected() || !is_output_item(item) || is_group_item(item) || !passes(item)) continue;
    // The first loop has already counted these sheets with their group.
    if (is_child_item(item) && groups.contains(item_parent(item))) continue;
    ++count;
  }
  return count;
}

bool RipOutputListView::has_selected_items() const { return !list_->selectedItems().isEmpty(); }

// Stores outputs only, so a selection of nothing but jobs empties the memory and returns false.
// The selection is actionable when at least one output can be sent or saved to a folder.
bool RipOutputListView::remember_selection() {
  remembered_ids_ = selected_ids(true, false);
  current_id_ = remembered_ids_.empty() ? std::string() : remembered_ids_.front();
  actionable_ = !selected_ids(true, true).empty() || !selected_saveable_ids().empty();
  return !remembered_ids_.empty();
}

void RipOutputListView::remember_ids(std::vector<std::string> ids, std::string current, bool actionable) {
  remembered_ids_ = std::move(ids);
  current_id_ = std::move(current);
  actionable_ = actionable;
}

void RipOutputListView::select_ids(const std::vector<std::string>& ids) {
  QSet<QString> wanted;
  for (const std::string& id : ids) {
    if (!id.empty()) wanted.insert(to_qstring(id));
  }
  // Without a usable id the present selection is left alone, unlike ids that match no row, which
  // clear it.
  if (wanted.isEmpty()) return;
  const bool quiet = std::exchange(quiet_, true);
  QList<QListWidgetItem*> items;
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (wanted.contains(item_id(item))) items << item;
  }
  select_items(items, items.isEmpty() ? nullptr : items.front());
  if (!items.isEmpty()) {
    // Called directly because quiet_ keeps on_selection_changed from doing it; the owner is not
    // notified of a selection made here.
    remember_selection();
  } else {
    remember_ids({}, {}, false);
  }
  quiet_ = quiet;
}

void RipOutputListView::clear_selection() {
  empty_press_ = false;
  // The memory goes too, because rebuild falls back on it when the list shows no selection.
  remember_ids({}, {}, false);
  const bool quiet = std::exchange(quiet_, true);
  list_->clearSelection();
  // clearSelection keeps the current row, and rebuild would select that row again.
  list_->setCurrentRow(-1);
  quiet_ = quiet;
}

QListWidgetItem* RipOutputListView::find_item(const QString& id) const {
  for (int i = 0; i < list_->count(); ++i) {
    if (item_id(list_->item(i)) == id) return list_->item(i);
  }
  return nullptr;
}

void RipOutputListView::on_selection_changed() {
  // Changes made by the code itself under quiet_ neither alter the memory nor reach the owner.
  if (quiet_) return;
  remember_selection();
  list_->viewport()->update();
  if (callbacks_.selection_changed) callbacks_.selection_changed();
}

std::unique_ptr<QMenu> RipOutputListView::make_menu(const QPoint& pos) {
  QListWidgetItem* item = list_->itemAt(pos);
  if (item == nullptr || !(is_output_item(item) || busy_flag(item))) return nullptr;
  // A click outside the selection selects the clicked row alone; one inside keeps the selection,
  // so that the menu acts on the whole of it.
  if (!item->isSelected()) {
    list_->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
  } else {
    list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
  }
  // Also needed when the selection stayed the same and no change signal came.
  remember_selection();

  const bool output = is_output_item(item);
  // On a job's row these three lists stay empty, which leaves cancelling as the one thing to
  // offer.
  std::vector<std::string> remove = output ? selected_ids(true, false) : std::vector<std::string>{};
  // Ready rather than saveable ids: an output meant for the printer can be saved to a file from
  // here as well.
  std::vector<std::string> save = output ? selected_ready_ids() : std::vector<std::string>{};
  std::vector<std::string> send = output ? selected_ids(true, true) : std::vector<std::string>{};
  std::vector<std::string> cancel = selected_cancel_ids();
  const QString id = item_id(item);
  const std::string clicked = id.toStdString();
  // Where the selection yields nothing for an action, the clicked row itself is used if it
  // qualifies.
  if (remove.empty() && output) remove.push_back(clicked);
  if (save.empty() && ready_flag(item)) save.push_back(clicked);
  if (send.empty() && output && is_sendable(item)) send.push_back(clicked);
  if (cancel.empty() && busy_flag(item) && names_job_or_output(id)) cancel.push_back(clicked);
  const bool send_cancel =
      std::any_of(cancel.begin(), cancel.end(), [](const std::string& c) { return c.starts_with("ripout:"); });
  // While one of the chosen outputs is being sent, the menu offers cancelling and nothing else.
  if (send_cancel) {
    remove.clear();
    save.clear();
    send.clear();
  }
  // No test of save or send is needed: they are filled only for an output row, and then remove
  // holds at least the clicked id.
  if (remove.empty() && cancel.empty()) return nullptr;

  auto menu = std::make_unique<QMenu>(list_);
  menu->setObjectName(QStringLiteral("ripOutputMenu"));
  // The action keeps copies of the callback and the ids, so it acts on the rows chosen when the
  // menu was built, whatever the selection is later. Without a callback the entry is shown
  // disabled.
  const auto offer = [this, &menu](const QString& text, const std::function<void(const std::vector<std::string>&)>& to,
                                   std::vector<std::string> ids) {
    QAction* action = menu->addAction(text);
    action->setEnabled(bool(to));
    connect(action, &QAction::triggered, this, [to, ids = std::move(ids)] {
      if (to) to(ids);
    });
  };
  if (!cancel.empty()) {
    const QString text = send_cancel          ? bilingual("Cancel Send", "Отменить отправку")
                         : cancel.size() == 1 ? bilingual("Cancel RIP Job", "Отменить задание RIP")
                                              : bilingual("Cancel %1 RIP Jobs", "Отменить заданий RIP: %1")
                                                    .arg(cancel.size());
    offer(text, callbacks_.cancel, cancel);
  }
  // The number in the labels counts sheets, while the lists hold one id per group: a selected
  // group of 4 is offered as "Delete 4" with a single id.
  const int outputs = selected_count(false);
  if (!save.empty()) {
    offer(outputs < 2 ? bilingual("Save to File", "Сохранить в файл")
                      : text_with_count(UiTextId::ToolbarSaveCountToFolder, language_, outputs),
          callbacks_.save_to_folder, save);
  }
  if (!send.empty()) {
    const int printable = selected_count(true);
    offer(printable < 2 ? ui_text_qstring(UiTextId::ToolbarSendToPrinter, language_)
                        : text_with_count(UiTextId::ToolbarSendCountToPrinter, language_, printable),
          callbacks_.send_to_printer, send);
  }
  if (!remove.empty()) {
    offer(outputs < 2 ? bilingual("Delete", "Удалить") : bilingual("Delete %1", "Удалить: %1").arg(outputs),
          callbacks_.remove, remove);
  }
  return menu;
}

// A double click opens or closes a group and saves an output that is ready for a folder; on other
// rows it does nothing.
void RipOutputListView::activate(QListWidgetItem* item) {
  if (item == nullptr) return;
  if (item_kind(item) == QLatin1String("rip_output_group")) {
    if (is_group_item(item) && callbacks_.toggle_group) callbacks_.toggle_group(item_id(item).toStdString());
    return;
  }
  if (is_output_item(item) && save_to_folder_flag(item) && callbacks_.save_to_folder) {
    callbacks_.save_to_folder({item_id(item).toStdString()});
  }
}

bool RipOutputListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    // A resized list gives its rows the new width.
    if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { fit_rows_to_viewport(); });
    // Returning true here or below keeps the event from the list's own handling; a resize is
    // passed on.
    if (event->type() == QEvent::ToolTip && show_row_tool_tip(list_, static_cast<QHelpEvent*>(event))) return true;
    if (handle_viewport_event(event)) return true;
  }
  return QFrame::eventFilter(watched, event);
}

// Returns true only when a press toggled a group or a click on the empty area was reported. In the
// other cases the list goes on to handle the event itself.
bool RipOutputListView::handle_viewport_event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint pos = mouse->position().toPoint();
  const int distance = QApplication::startDragDistance();
  switch (type) {
    case QEvent::MouseButtonPress: {
      // A press of any button ends a pending click on the empty area.
      empty_press_ = false;
      if (mouse->button() != Qt::LeftButton) return false;
      list_->setSelectionRectVisible(true);
      QListWidgetItem* item = list_->itemAt(pos);
      if (item != nullptr && item_kind(item) == QLatin1String("rip_output_group") &&
          pos.x() - list_->visualItemRect(item).left() <= 56) {
        // The marker's strip toggles the group instead of selecting it.
        event->accept();
        // With nobody to toggle the group, the press goes on to the list and selects the row as
        // usual.
        if (!is_group_item(item) || !callbacks_.toggle_group) return false;
        // The owner may rebuild the list in this call and so delete the item, which is why nothing
        // touches it afterwards.
        callbacks_.toggle_group(item_id(item).toStdString());
        return true;
      }
      if (item == nullptr) {
        // Only noted here: whether it becomes a click or a selection rectangle shows in the moves
        // and the release that follow.
        empty_press_ = true;
        press_point_ = pos;
      }
      return false;
    }
    case QEvent::MouseMove:
      // Once the pointer has travelled the drag distance, or the left button is no longer down,
      // the press is no click any more, even if the pointer returns to where it began.
      if (empty_press_ && (!(mouse->buttons() & Qt::LeftButton) || manhattan(pos, press_point_) >= distance)) {
        empty_press_ = false;
      }
      return false;
    // Only a release gets here, as the other event types have returned above.
    default: {
      if (mouse->button() != Qt::LeftButton) return false;
      QPointer<RipOutputListWidget> list = list_;
      // Deferred so that the list handles this release before its selection rectangle is hidden;
      // the next left press shows it again. The QPointer guards against a list deleted in between.
      QTimer::singleShot(0, this, [list] {
        if (!list) return;
        list->setSelectionRectVisible(false);
        list->viewport()->update();
      });
      // Told of each left release, before the empty click. If the owner rebuilds the list or
      // clears the selection in this call, empty_press_ is reset and no empty click follows.
      if (callbacks_.released) callbacks_.released();
      if (!empty_press_) return false;
      empty_press_ = false;
      // The release has to be near the press and still off the rows to count as a click.
      if (manhattan(pos, press_point_) < distance && list_->itemAt(pos) == nullptr) {
        if (callbacks_.empty_clicked) callbacks_.empty_clicked();
        return true;
      }
      return false;
    }
  }
}

}  // namespace qor::qtui
