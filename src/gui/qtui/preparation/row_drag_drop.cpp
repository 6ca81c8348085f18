// Drags that end in the main window: preparation rows moved into a nest or
// out of nests inside the list, and files dropped from the desktop, which
// are imported. Also the list's right-button handling, which keeps a right
// click from changing the selection before the window's menu code runs.

// Engine headers before any Qt header: Qt's emit and signals macros clash.
#include "gui/qtui/main_window/main_window.h"

#include "gui/common/dialog_helpers.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QUrl>

#include <utility>

namespace qor::qtui {
namespace {

// Handles two kinds of drop: row ids dragged within the list, and local files dropped on the main
// window. The list turns a row drop into ids and a target for its drop handler;
// forward_preparation_drop gives such a pair to the runtime callback, and handle_dropped_paths
// does the same for file paths. Both then refresh the window from the runtime, which is how the
// result becomes visible, since no item is moved here. A drag begun on a card takes its ids from
// action_target_preparation_ids and uses the same payload as the list's own drags.
const QString kMime = QString::fromLatin1(kPreparationIdsMimeType);

}  // namespace

bool has_preparation_ids(const QMimeData* mime) { return mime != nullptr && mime->hasFormat(kMime); }

std::vector<std::string> preparation_ids_from_mime(const QMimeData* mime) {
  std::vector<std::string> ids;
  if (!has_preparation_ids(mime)) return ids;
  const QByteArray data = mime->data(kMime);
  for (const QByteArray& part : data.split('\n')) {
    // Each id is built from its byte count, so the UTF-8 bytes pass through unchanged.
    if (!part.isEmpty()) ids.emplace_back(part.constData(), static_cast<std::size_t>(part.size()));
  }
  return ids;
}

QMimeData* make_preparation_ids_mime(const std::vector<std::string>& ids) {
  QByteArray data;
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    if (!data.isEmpty()) data.append('\n');
    data.append(id.data(), static_cast<qsizetype>(id.size()));
  }
  // The payload has no parent; it belongs to the caller until setMimeData hands it to a drag.
  auto* mime = new QMimeData;
  mime->setData(kMime, data);
  return mime;
}

std::vector<std::string> local_paths_from_mime(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    // A mixed drag keeps its local files and drops the rest; with web URLs alone the result is
    // empty, which the window takes as nothing to import.
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) paths.push_back(path.toStdString());
  }
  return paths;
}

void reset_list_interaction(QAbstractItemView* view) {
  if (auto* list = dynamic_cast<PreparationListWidget*>(view)) {
    list->reset_interaction();
  } else if (view != nullptr) {
    view->viewport()->update();
  }
}

PreparationListWidget::~PreparationListWidget() = default;

void PreparationListWidget::reset_interaction() {
  setState(NoState);
  viewport()->update();
}

void PreparationListWidget::mousePressEvent(QMouseEvent* event) {
  // The base class would select the row under the pointer on this press, and the menu would then
  // act on another selection than the operator made.
  if (event->button() == Qt::RightButton) {
    reset_interaction();
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    setSelectionRectVisible(true);
    setState(NoState);
  }
  QListWidget::mousePressEvent(event);
}

void PreparationListWidget::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::RightButton) {
    reset_interaction();
    event->accept();
    return;
  }
  QListWidget::mouseMoveEvent(event);
}

void PreparationListWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    reset_interaction();
    Q_EMIT customContextMenuRequested(event->position().toPoint());
    event->accept();
    return;
  }
  QListWidget::mouseReleaseEvent(event);
}

void PreparationListWidget::startDrag(Qt::DropActions /*supported*/) {
  // Qt's own drag would take the moved rows out of the list; a move the
  // runtime refuses would then leave them missing until the rows change.
  std::vector<std::string> ids;
  for (const QListWidgetItem* item : selectedItems()) {
    // 256 is kPrepRoleId. Selected items without an id are left out, and if none remains no drag
    // starts.
    const QString id = item->data(256).toString();
    if (!id.isEmpty()) ids.push_back(id.toStdString());
  }
  if (ids.empty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(make_preparation_ids_mime(ids));
  drag->exec(Qt::MoveAction);
}

void PreparationListWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (has_preparation_ids(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  QListWidget::dragEnterEvent(event);
}

void PreparationListWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (has_preparation_ids(event->mimeData())) {
    // The move is accepted over any row and over empty space, because dropping outside the nests
    // is how rows leave them. The base class would judge by the item under the pointer.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return;
  }
  QListWidget::dragMoveEvent(event);
}

void PreparationListWidget::dropEvent(QDropEvent* event) {
  if (!has_preparation_ids(event->mimeData())) {
    QListWidget::dropEvent(event);
    return;
  }
  std::vector<std::string> ids = preparation_ids_from_mime(event->mimeData());
  // A drop on a file inside a nest targets its nest; empty space no nest.
  std::string target;
  if (const QListWidgetItem* item = itemAt(event->position().toPoint())) {
    // 258 is kPrepRoleKind and 259 is kPrepRoleParent. Both read as empty text when the item has
    // no such data, and the target is then the item's own id.
    const QString kind = item->data(258).toString();
    const QString parent = item->data(259).toString();
    target = (kind == QLatin1String("nest_file") && !parent.isEmpty() ? parent : item->data(256).toString())
                 .toStdString();
  }
  if (!ids.empty() && drop_handler_) drop_handler_(std::move(ids), std::move(target));
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void PreparationListWidget::contextMenuEvent(QContextMenuEvent* event) {
  // The interaction state is cleared on both sides of the base call, so neither a drag begun
  // before the menu nor one left by its handling stays active.
  reset_interaction();
  QListWidget::contextMenuEvent(event);
  reset_interaction();
}

void QtMainWindowPreview::dragEnterEvent(QDragEnterEvent* event) {
  // The window takes a drag only when at least one local path can be read from it, the same test
  // dropEvent makes, so what is accepted here can also be imported there.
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
  // Without an import callback nothing is imported, refreshed or logged.
  if (paths.empty() || !callbacks_.import_paths) return;
  const CommandResult result = callbacks_.import_paths(paths, native_window_id());
  refresh_from_runtime();
  if (log_view_ != nullptr) {
    // An empty answer is replaced by a count, so three paths log a line starting "Dropped 3
    // path(s)".
    append_answer_line_unless_logged(!result.message.empty()
                                         ? result.message
                                         : "Dropped " + std::to_string(paths.size()) + " path(s) into ZELVO.");
  }
}

void QtMainWindowPreview::forward_preparation_drop(std::vector<std::string> ids, std::string target) {
  if (!callbacks_.preparation_setup) return;
  // The callback's answer is not read here; the refresh after it shows the rows as the runtime now
  // has them, moved or not.
  callbacks_.preparation_setup(std::move(ids), std::move(target), native_window_id());
  refresh_from_runtime();
}

std::vector<std::string> QtMainWindowPreview::action_target_preparation_ids() const {
  // The selection in list order.
  std::vector<std::string> ids;
  if (prep_list_ != nullptr) {
    // Walking the items by index gives the ids in list order, whatever order they were selected
    // in.
    for (int i = 0; i < prep_list_->count(); ++i) {
      const QListWidgetItem* item = prep_list_->item(i);
      if (item->isSelected() && !item->data(256).toString().isEmpty()) ids.push_back(item->data(256).toString().toStdString());
    }
  }
  if (pressed_row_id_.empty()) return ids;
  const QListWidgetItem* pressed = find_preparation_item(to_qstring(pressed_row_id_));
  // With rows A and B selected, a press on B gives A and B, while a press on C gives C alone. A
  // pressed row that is no longer in the list is still returned by its id.
  if (ids.empty() || pressed == nullptr || !pressed->isSelected()) return {pressed_row_id_};
  return ids;
}

bool QtMainWindowPreview::start_card_drag(QWidget* /*card*/) {
  const std::vector<std::string> ids = action_target_preparation_ids();
  if (ids.empty() || prep_list_ == nullptr) {
    // With nothing to drag the press still ends here, so it does not stay pending.
    end_card_press(true);
    return false;
  }
  last_drag_ids_ = ids;
  auto* drag = new QDrag(prep_list_);
  drag->setMimeData(make_preparation_ids_mime(ids));
  // Set before exec, which blocks until the drag ends: code that runs during the drag, such as a
  // drop on this list, already sees it as started. The press is ended only afterwards.
  drag_started_ = true;
  drag->exec(Qt::MoveAction);
  end_card_press(true);
  return true;
}

}  // namespace qor::qtui
