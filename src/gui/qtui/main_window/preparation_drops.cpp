// Drags that end in the main window: preparation rows moved into a nest or
// out of nests inside the list, card drags, and files dropped from the
// desktop, which are imported.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>

#include <utility>

namespace qor::qtui {

void QtMainWindowPreview::dragEnterEvent(QDragEnterEvent* event) {
  if (local_paths_from_mime(event->mimeData()).empty()) {
    QMainWindow::dragEnterEvent(event);
    return;
  }
  event->acceptProposedAction();
}

void QtMainWindowPreview::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = local_paths_from_mime(event->mimeData());
  if (paths.empty()) {
    QMainWindow::dropEvent(event);
    return;
  }
  handle_dropped_paths(paths);
  event->acceptProposedAction();
}

void QtMainWindowPreview::handle_dropped_paths(const std::vector<std::string>& paths) {
  if (paths.empty() || !callbacks_.import_paths) return;
  const CommandResult result = callbacks_.import_paths(paths, native_window_id());
  refresh_from_runtime();
  if (log_view_ != nullptr) {
    append_answer_line_unless_logged(!result.message.empty()
                                         ? result.message
                                         : "Dropped " + std::to_string(paths.size()) + " path(s) into ZELVO.");
  }
}

void QtMainWindowPreview::forward_preparation_drop(std::vector<std::string> ids, std::string target) {
  if (!callbacks_.preparation_setup) return;
  callbacks_.preparation_setup(std::move(ids), std::move(target), native_window_id());
  refresh_from_runtime();
}

std::vector<std::string> QtMainWindowPreview::action_target_preparation_ids() const {
  // The selection in list order.
  std::vector<std::string> ids;
  if (prep_list_ != nullptr) {
    for (int i = 0; i < prep_list_->count(); ++i) {
      const QListWidgetItem* item = prep_list_->item(i);
      if (item->isSelected() && !item->data(kPrepRoleId).toString().isEmpty()) ids.push_back(item->data(kPrepRoleId).toString().toStdString());
    }
  }
  if (pressed_row_id_.empty()) return ids;
  const QListWidgetItem* pressed = find_preparation_item(to_qstring(pressed_row_id_));
  if (ids.empty() || pressed == nullptr || !pressed->isSelected()) return {pressed_row_id_};
  return ids;
}

bool QtMainWindowPreview::start_card_drag(QWidget* /*card*/) {
  const std::vector<std::string> ids = action_target_preparation_ids();
  if (ids.empty() || prep_list_ == nullptr) {
    end_card_press(true);
    return false;
  }
  last_drag_ids_ = ids;
  auto* drag = new QDrag(prep_list_);
  drag->setMimeData(make_preparation_ids_mime(ids));
  drag_started_ = true;
  drag->exec(Qt::MoveAction);
  end_card_press(true);
  return true;
}

}  // namespace qor::qtui
