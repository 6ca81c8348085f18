#pragma once

// The list under the preparation cards, and the payload of its row drags.
// UI thread only.

#include "gui/runtime/preparation_row_kind.h"

#include <QListWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAbstractItemView;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QMouseEvent;

namespace qor::qtui {

// Item data of a preparation list item, written by the list view when it
// places a row and read by whoever holds the list (the window, its probe).
enum PreparationItemRole : int {
  kPrepRoleId = 256,      // row id: "file:...", "nest:..." or "nestfile:..."
  kPrepRoleTitle = 257,   // row title
  kPrepRoleKind = 258,    // row kind: "file", "nest" or "nest_file"
  kPrepRoleParent = 259,  // id of the row's nest; empty outside nests
  kPrepRolePath = 260,    // source path
  kPrepRoleQuantity = 261,
};

// The kind a kPrepRoleKind text stands for.
inline PreparationRowKind preparation_row_kind_of(const QString& kind_text) {
  return parse_preparation_row_kind(kind_text.toStdString());
}

// The preparation list: one card per row over its item. The list carries
// row drags in its own MIME type and hands a drop's ids and target to its
// drop handler; it never removes rows itself: only the next rows it is told
// of change the list.
class PreparationListWidget : public QListWidget {
 public:
  using DropHandler = std::function<void(std::vector<std::string> ids, std::string target)>;

  using QListWidget::QListWidget;
  ~PreparationListWidget() override;
  void set_drop_handler(DropHandler handler) { drop_handler_ = std::move(handler); }
  // Ends a pending drag or rubber band and repaints.
  void reset_interaction();
  // The view's interaction state, for the self-test probe of the main window:
  // a drag-select as the mouse starts one, and no interaction at all.
  void enter_drag_select_for_probe() { setState(DragSelectingState); }
  bool idle_for_probe() const { return state() == NoState; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void startDrag(Qt::DropActions supported) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DropHandler drop_handler_;
};

// Row drags: "application/x-zelvo-preparation-ids", the UTF-8 ids joined by
// line feeds; reading skips empty parts.
inline constexpr const char* kPreparationIdsMimeType = "application/x-zelvo-preparation-ids";
bool has_preparation_ids(const QMimeData* mime);
std::vector<std::string> preparation_ids_from_mime(const QMimeData* mime);
// A new payload; the caller owns it (a QDrag takes it over).
QMimeData* make_preparation_ids_mime(const std::vector<std::string>& ids);
// The local paths (UTF-8) of the dragged URLs, in order; web URLs skipped.
std::vector<std::string> local_paths_from_mime(const QMimeData* mime);
// Ends a pending drag or rubber band of the view (ours) and repaints it.
void reset_list_interaction(QAbstractItemView* view);

// An item that takes part in selections, drags and menus: selectable, with a
// non-empty id (kPrepRoleId).
bool list_item_has_id(const QListWidgetItem* item);

}  // namespace qor::qtui
