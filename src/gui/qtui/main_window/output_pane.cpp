// The RIP output pane of the main window: the list under its header, the
// rebuild of the list from the snapshot's rows that keeps the operator's
// selection, the row widgets and the fit of their columns.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/qtui/shared/qt_telemetry.h"

#include "gui/common/dialog_helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace qor::qtui {
namespace {

int clamp_detail(int width) { return std::clamp(width, kDetailColumnMin, kDetailColumnMax); }
int clamp_status(int width) { return std::clamp(width, kStatusColumnMin, kStatusColumnMax); }

bool is_child_row(const QueueRow& row) { return row.kind == "rip_output_child"; }
bool is_group_row(const QueueRow& row) { return row.kind == "rip_output_group"; }

QString tool_tip_text(const QueueRow& row) {
  const QString title = to_qstring(row.title);
  const QString detail = to_qstring(row.detail);
  QString tip = detail.isEmpty() ? title : title.isEmpty() ? detail : title + u'\n' + detail;
  // A failed send says why, where the row has no room for it.
  if (!row.status_reason.empty()) {
    const QString reason = to_qstring(row.status) + QStringLiteral(": ") + to_qstring(row.status_reason);
    tip = tip.isEmpty() ? reason : tip + u'\n' + reason;
  }
  return tip;
}

QLabel* add_row_label(QHBoxLayout* layout, const QString& text, const QString& name, const QString& tool_tip,
                      int width) {
  auto* label = new ElidedLabel(text);
  label->setObjectName(name);
  label->setToolTip(tool_tip);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (name != QLatin1String("ripOutputTitleText")) label->setContentsMargins(0, 0, 10, 0);
  // Every column has its width set; the rows' fit shares the room out.
  label->setFixedWidth(std::max(0, width));
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  layout->addWidget(label);
  return label;
}

}  // namespace
QWidget* QtMainWindowPreview::build_queue_panel(const std::vector<QueueRow>& rows) {
  QFrame* pane = make_main_panel_frame();
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  queue_summary_ = new RipOutputColumnHeaderLabel;
  queue_summary_->setObjectName(QStringLiteral("queueSummary"));
  register_tooltip(queue_summary_, UiTextId::QueueTooltipRipPrintQueue);
  queue_summary_->set_column_widths(detail_column_width_, status_column_width_);
  queue_summary_->set_resize_callback([this](int detail, int status) {
    detail_column_width_ = detail;
    status_column_width_ = status;
    apply_column_widths();
  });
  queue_summary_->setStyleSheet(QStringLiteral(
      "QLabel#queueSummary {  border: none;  color: #8f99a3;  background: transparent;  padding: 5px 10px;}"));

  rip_output_list_ = new RipOutputListWidget;
  rip_output_list_->setObjectName(QStringLiteral("queueList"));
  rip_output_list_->setFrameShape(QFrame::NoFrame);
  rip_output_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  rip_output_list_->setSelectionRectVisible(true);
  rip_output_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  rip_output_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rip_output_list_->setMouseTracking(true);
  rip_output_list_->viewport()->setMouseTracking(true);
  QPalette palette = rip_output_list_->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Highlight, QColor(0x26, 0x38, 0x4d));
    palette.setColor(group, QPalette::HighlightedText, QColor(0xee, 0xf6, 0xff));
  }
  rip_output_list_->setPalette(palette);
  rip_output_list_->setStyleSheet(QStringLiteral(
      "QListWidget#queueList {  border: none;  background: #171b20;  outline: none;}"
      "QListWidget#queueList::item {  border: none;  border-bottom: 1px solid #20262d;  padding: 6px 8px;  "
      "min-height: 26px;}"
      "QListWidget#queueList::item:hover {  background: #1a2027;}"
      "QListWidget#queueList::item:selected, QListWidget#queueList::item:selected:active, "
      "QListWidget#queueList::item:selected:!active {  background: #26384d;  color: #eef6ff;}"));

  QLabel* title = make_section_title({});
  keep_translated(title, [this, title] { title->setText(ui_text_bilingual("RIP Output", "Результаты RIP")); });
  layout->addWidget(title);
  layout->addWidget(queue_summary_);
  layout->addWidget(rip_output_list_, 1);

  apply_queue_list(rip_output_list_, queue_summary_, rows, ui_text(UiTextId::RipOutputEmpty),
                   ui_text(UiTextId::RipOutputCount));

  connect(rip_output_list_, &QListWidget::itemSelectionChanged, this, [this] { on_rip_output_selection_changed(); });
  connect(rip_output_list_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { on_rip_output_double_clicked(item); });
  rip_output_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(rip_output_list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { show_rip_output_menu(pos); });
  return pane;
}

void QtMainWindowPreview::apply_queue_list(QListWidget* target, QLabel* summary, const std::vector<QueueRow>& rows,
                                           const QString& empty_text, const QString& count_text) {
  QElapsedTimer elapsed;
  elapsed.start();
  const bool output_list = target != nullptr && target == rip_output_list_;

  // The operator's selection first; the snapshot's only when there is none.
  QString current_id;
  QStringList previous;
  if (target != nullptr) {
    if (QListWidgetItem* current = target->currentItem()) current_id = current->data(kRipRoleId).toString();
    for (const QListWidgetItem* item : target->selectedItems()) {
      const QString id = item->data(kRipRoleId).toString();
      if (!id.isEmpty() && !previous.contains(id)) previous << id;
    }
    if (previous.isEmpty() && !current_id.isEmpty()) previous << current_id;
    if (previous.isEmpty() && output_list) {
      for (const std::string& id : selected_queue_ids_) {
        if (!id.empty() && !previous.contains(to_qstring(id))) previous << to_qstring(id);
      }
    }
  }
  QStringList explicit_selection;
  for (const QueueRow& row : rows) {
    if (row.selected) explicit_selection << to_qstring(row.id);
  }

  const bool guard = std::exchange(output_selection_guard_, true);
  if (target != nullptr) {
    if (output_list) output_empty_press_ = false;
    target->clear();
    QList<QListWidgetItem*> chosen;
    QListWidgetItem* first = nullptr;
    QListWidgetItem* remembered_current = nullptr;
    for (const QueueRow& row : rows) {
      append_rip_output_row(target, row);
      QListWidgetItem* item = target->item(target->count() - 1);
      if (item == nullptr) continue;
      const QString id = item->data(kRipRoleId).toString();
      const bool select = previous.isEmpty() ? explicit_selection.contains(id) : previous.contains(id);
      if (!select) continue;
      chosen << item;
      if (first == nullptr) first = item;
      if (!current_id.isEmpty() && id == current_id) remembered_current = item;
    }
    if (output_list) {
      select_output_items(chosen, remembered_current != nullptr ? remembered_current : first);
    } else {
      for (QListWidgetItem* item : chosen) item->setSelected(true);
    }
    target->setVisible(true);
  }

  const long long count = output_list ? rip_output_logical_count(rows) : static_cast<long long>(rows.size());
  if (summary != nullptr) {
    QString text = count_text;
    text.replace(QStringLiteral("{count}"), QString::number(count));
    if (text.contains(QStringLiteral("%1"))) text.replace(QStringLiteral("%1"), QString::number(count));
    summary->setText(rows.empty() ? empty_text : text);
  }
  output_selection_guard_ = guard;
  if (output_list) fit_rip_output_columns();
  schedule_item_widget_fit();

  const qint64 ms = elapsed.elapsed();
  if (ms >= 25 || rows.size() >= 75) {
    append_qt_telemetry_line(std::string("event=qt_apply_queue_list list=") +
                             (output_list ? "rip_output" : "unknown") +
                             " ms=" + std::to_string(ms) + " rows=" + std::to_string(rows.size()) +
                             " logical_count=" + std::to_string(count) +
                             " previous_selected=" + std::to_string(previous.size()) +
                             " explicit_selected=" + std::to_string(explicit_selection.size()));
  }
}

void QtMainWindowPreview::select_output_items(const QList<QListWidgetItem*>& items, QListWidgetItem* current) {
  if (rip_output_list_ == nullptr || rip_output_list_->selectionModel() == nullptr) return;
  QItemSelection selection;
  for (QListWidgetItem* item : items) {
    const QModelIndex index = rip_output_list_->indexFromItem(item);
    if (index.isValid()) selection.select(index, index);
  }
  QItemSelectionModel* model = rip_output_list_->selectionModel();
  if (selection.isEmpty()) {
    model->clearSelection();
  } else {
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  const QModelIndex current_index = current != nullptr ? rip_output_list_->indexFromItem(current) : QModelIndex();
  model->setCurrentIndex(current_index, QItemSelectionModel::NoUpdate);
  rip_output_list_->viewport()->update();
}

void QtMainWindowPreview::append_rip_output_row(QListWidget* list, const QueueRow& row) {
  if (list == nullptr) return;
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
  item->setToolTip(tool_tip_text(row));
  item->setSizeHint(QSize(0, is_child_row(row) ? 28 : 32));
  item->setFlags((item->flags() & ~Qt::ItemIsEditable) | Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  list->addItem(item);
  list->setItemWidget(item, make_rip_output_row_widget(row));
}

QWidget* QtMainWindowPreview::make_rip_output_row_widget(const QueueRow& row) {
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("ripOutputRow"));
  widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  widget->setAttribute(Qt::WA_StyledBackground, true);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(2, 0, 16, 1);
  layout->setSpacing(8);
  const QString tool_tip = tool_tip_text(row);

  QWidget* first = nullptr;
  if (is_child_row(row)) {
    first = new RipOutputChildIndentWidget;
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
  const int room = (rip_output_list_ != nullptr ? rip_output_list_->viewport()->width() : 0) - kRipOutputRowChrome;
  const int title_width = room - detail_column_width_ - status_column_width_ -
                          (is_child_row(row) ? kRipOutputChildIndentExtra : 0);
  add_row_label(layout, rip_output_title_text(row, language()), QStringLiteral("ripOutputTitleText"), tool_tip,
                title_width);
  add_row_label(layout, rip_output_detail_text(row), QStringLiteral("ripOutputDetailText"), tool_tip,
                detail_column_width_);
  add_row_label(layout, rip_output_state_text(row, language()), QStringLiteral("ripOutputStatusText"), tool_tip,
                status_column_width_);
  layout->addStretch(1);

  const QString colour = rip_output_label_colour(row).name();
  widget->setStyleSheet(QStringLiteral("QWidget#ripOutputRow {  background: transparent;}"
                                       "QLabel#ripOutputTitleText, QLabel#ripOutputDetailText, "
                                       "QLabel#ripOutputStatusText {  background: transparent;  color: %1;}")
                            .arg(colour));
  return widget;
}

void QtMainWindowPreview::fit_rip_output_columns() {
  if (rip_output_list_ == nullptr) return;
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
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    QListWidgetItem* item = rip_output_list_->item(i);
    QWidget* widget = rip_output_list_->itemWidget(item);
    if (widget == nullptr) continue;
    RowLabels labels{elided_label_named(widget, QStringLiteral("ripOutputTitleText")),
                     elided_label_named(widget, QStringLiteral("ripOutputDetailText")),
                     elided_label_named(widget, QStringLiteral("ripOutputStatusText")),
                     item->data(kRipRoleKind).toString() == QLatin1String("rip_output_child")};
    if (labels.title == nullptr || labels.detail == nullptr || labels.status == nullptr) continue;
    title_need = std::max(title_need, labels.title->needed_width() + (labels.child ? kRipOutputChildIndentExtra : 0));
    detail_need = std::max(detail_need, labels.detail->needed_width());
    status_need = std::max(status_need, labels.status->needed_width());
    rows.push_back(labels);
  }
  const RipOutputColumns columns =
      rip_output_column_widths(rip_output_list_->viewport()->width() - kRipOutputRowChrome, title_need, detail_need,
                               status_need, detail_column_width_, status_column_width_);
  for (const RowLabels& labels : rows) {
    labels.title->setFixedWidth(std::max(0, columns.title - (labels.child ? kRipOutputChildIndentExtra : 0)));
    labels.detail->setFixedWidth(columns.detail);
    labels.status->setFixedWidth(columns.status);
  }
  if (queue_summary_ != nullptr) {
    queue_summary_->set_shown_column_widths(rows.empty() ? 0 : columns.detail, rows.empty() ? 0 : columns.status);
  }
}

void QtMainWindowPreview::apply_column_widths() {
  detail_column_width_ = clamp_detail(detail_column_width_);
  status_column_width_ = clamp_status(status_column_width_);
  if (queue_summary_ != nullptr) queue_summary_->set_column_widths(detail_column_width_, status_column_width_);
  if (rip_output_list_ == nullptr) return;
  fit_rip_output_columns();
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    if (QWidget* widget = rip_output_list_->itemWidget(rip_output_list_->item(i))) {
      widget->updateGeometry();
      widget->update();
    }
  }
  rip_output_list_->doItemsLayout();
  rip_output_list_->viewport()->update();
}

void QtMainWindowPreview::report_queue_selection() {
  if (!callbacks_.queue_selection_changed) return;
  // A selection dragged with the mouse is reported once, after the release.
  if (QApplication::mouseButtons() & Qt::LeftButton) {
    queue_selection_timer_.start();
    return;
  }
  callbacks_.queue_selection_changed(selected_queue_ids_, native_window_id());
  refresh_from_runtime();
}

void QtMainWindowPreview::on_rip_output_selection_changed() {
  if (output_selection_guard_) return;
  remember_rip_output_selection();
  if (rip_output_list_ != nullptr) rip_output_list_->viewport()->update();
  clear_preparation_selection();
  if (callbacks_.queue_selection_changed) queue_selection_timer_.start();
  update_action_button();
}

}  // namespace qor::qtui
