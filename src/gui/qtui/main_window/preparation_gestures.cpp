// What the preparation list's gestures ask of the main window: the list view
// keeps its own input (clicks, double clicks, drags, the nest rename, the
// Delete and menu keys, files dragged onto it) and calls back for the
// runtime's part of it: the selection it picked, a row's menu, a double
// click's action.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace qor::qtui {
namespace {

// A logical global point in the physical pixels of its screen.
QPoint physical_screen_point(const QPoint& global) {
  const QScreen* screen = QGuiApplication::screenAt(global);
  if (screen == nullptr) return global;
  const double r = std::max(1.0, screen->devicePixelRatio());
  return {static_cast<int>(std::lround(global.x() * r)), static_cast<int>(std::lround(global.y() * r))};
}

}  // namespace

void QtMainWindowPreview::set_click_clock(std::function<qint64()> clock) {
  if (prep_view_ != nullptr) prep_view_->set_click_clock(std::move(clock));
}

void QtMainWindowPreview::report_preparation_selection(bool refresh) {
  if (!callbacks_.selection_changed) return;
  callbacks_.selection_changed(selected_preparation_ids(), native_window_id());
  if (refresh) refresh_from_runtime();
}

void QtMainWindowPreview::select_preparation_row(const QString& row_id, Qt::KeyboardModifiers modifiers) {
  if (prep_view_ != nullptr) prep_view_->select_row(row_id, modifiers);
}

void QtMainWindowPreview::on_preparation_item_double_clicked(QListWidgetItem* item) {
  if (item == nullptr) return;
  const std::string id = item->data(kPrepRoleId).toString().toStdString();
  const auto code = preparation_row_kind_of(item->data(kPrepRoleKind).toString());
  if (code == PreparationRowKind::nest) send_row_action(id, "toggle", true);
  if (is_file_backed(code)) send_row_action(id, "edit_size", true);
}

void QtMainWindowPreview::show_preparation_context_menu(const QPoint& viewport_pos) {
  if (prep_list_ == nullptr) return;
  prep_view_->end_card_press(true);
  prep_list_->reset_interaction();
  QListWidgetItem* item = prep_list_->itemAt(viewport_pos);
  if (!list_item_has_id(item)) return;
  const QString id = item->data(kPrepRoleId).toString();
  // The menu opens at the middle of the row, not at the click.
  const QPoint anchor = prep_list_->visualItemRect(item).center();
  if (!item->isSelected()) select_preparation_row(id, Qt::NoModifier);
  const std::vector<std::string> ids = selected_preparation_ids();
  if (ids.empty()) return;
  const QPoint global = prep_list_->viewport()->mapToGlobal(anchor);
  if (callbacks_.context_menu) {
    const QPoint physical = physical_screen_point(global);
    callbacks_.context_menu(id.toStdString(), ids, physical.x(), physical.y(), native_window_id());
    refresh_from_runtime();
  } else {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("preparationLocalMenu"));
    QAction* send = menu.addAction(ui_text(UiTextId::ToolbarSendToRip));
    if (menu.exec(global) == send) send_selection_to_rip();
  }
  if (prep_list_ != nullptr) prep_list_->reset_interaction();
}

}  // namespace qor::qtui
