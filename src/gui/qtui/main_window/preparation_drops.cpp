// Drags that end in the main window: preparation rows moved into a nest or
// out of nests inside the list (the list view starts a card's drag), and
// files dropped from the desktop, which are imported.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"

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

const std::vector<std::string>& QtMainWindowPreview::last_drag_ids() const {
  static const std::vector<std::string> kNone;
  return prep_view_ != nullptr ? prep_view_->last_drag_ids() : kNone;
}

}  // namespace qor::qtui
