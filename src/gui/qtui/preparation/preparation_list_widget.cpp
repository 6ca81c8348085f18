// The list under the preparation cards: its row drags, which carry the
// selected rows' ids and hand a drop inside the list to its drop handler,
// and its right-button handling, which keeps a right click from changing
// the selection before the menu code runs.

#include "gui/qtui/preparation/preparation_list_widget.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <utility>

namespace qor::qtui {
namespace {

// Packs row ids into a payload under one MIME type and runs the list's own drags of it, while
// drags of other data go to QListWidget. A row drag goes from startDrag through dragEnterEvent and
// dragMoveEvent to dropEvent, which works out a target id and passes it with the ids to the drop
// handler; no item is moved here. Right-button mouse events stop before the base class, and the
// menu request goes out on the release.
const QString kMime = QString::fromLatin1(kPreparationIdsMimeType);

}  // namespace

bool list_item_has_id(const QListWidgetItem* item) {
  return item != nullptr && (item->flags() & Qt::ItemIsSelectable) && !item->data(kPrepRoleId).toString().isEmpty();
}

bool has_preparation_ids(const QMimeData* mime) { return mime != nullptr && mime->hasFormat(kMime); }

std::vector<std::string> preparation_ids_from_mime(const QMimeData* mime) {
  std::vector<std::string> ids;
  if (!has_preparation_ids(mime)) return ids;
  const QByteArray data = mime->data(kMime);
  for (const QByteArray& part : data.split('\n')) {
    // An empty payload splits into one empty part, so this test also makes it give no ids.
    if (!part.isEmpty()) ids.emplace_back(part.constData(), static_cast<std::size_t>(part.size()));
  }
  return ids;
}

QMimeData* make_preparation_ids_mime(const std::vector<std::string>& ids) {
  QByteArray data;
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    // The separator goes in only once something precedes it: "file:1", "" and "nest:2" become two
    // lines and read back as two ids. An id must not hold a line feed itself, or it would come
    // back as two.
    if (!data.isEmpty()) data.append('\n');
    data.append(id.data(), static_cast<qsizetype>(id.size()));
  }
  auto* mime = new QMimeData;
  mime->setData(kMime, data);
  return mime;
}

std::vector<std::string> local_paths_from_mime(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) paths.push_back(path.toStdString());
  }
  return paths;
}

void reset_list_interaction(QAbstractItemView* view) {
  if (auto* list = dynamic_cast<PreparationListWidget*>(view)) {
    // setState is protected in Qt's view classes, so a view of another class only gets the
    // repaint. A null view fails the cast and is left alone.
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
  if (event->button() == Qt::RightButton) {
    reset_interaction();
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    // A press on a card hides the selection rectangle, so a press that reaches the list shows it
    // again. The state is cleared before the base class starts its own selection or drag from this
    // press.
    setSelectionRectVisible(true);
    setState(NoState);
  }
  QListWidget::mousePressEvent(event);
}

void PreparationListWidget::mouseMoveEvent(QMouseEvent* event) {
  // A move event has no button of its own, so the held buttons are tested; without this a right
  // drag could change the selection.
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
    // The press never reached the base class, so the menu is requested by hand, at a point in
    // viewport coordinates.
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
    const QString id = item->data(kPrepRoleId).toString();
    if (!id.isEmpty()) ids.push_back(id.toStdString());
  }
  if (ids.empty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(make_preparation_ids_mime(ids));
  // exec returns once the drag has ended. Its result is ignored, so a completed move takes no item
  // out of the list.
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
    const auto kind = preparation_row_kind_of(item->data(kPrepRoleKind).toString());
    const QString parent = item->data(kPrepRoleParent).toString();
    // A "nest_file" row with parent "nest:4" gives "nest:4"; a nest or a loose file gives its own
    // id, and an item without an id gives an empty target, as empty space does.
    target = (kind == PreparationRowKind::nest_file && !parent.isEmpty() ? parent : item->data(kPrepRoleId).toString())
                 .toStdString();
  }
  // A payload of the right type can still hold no ids; the handler is then not called, though the
  // drop is accepted.
  if (!ids.empty() && drop_handler_) drop_handler_(std::move(ids), std::move(target));
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void PreparationListWidget::contextMenuEvent(QContextMenuEvent* event) {
  reset_interaction();
  QListWidget::contextMenuEvent(event);
  reset_interaction();
}

}  // namespace qor::qtui
