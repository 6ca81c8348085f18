// What the window keeps across runs and how its frame behaves: the saved
// geometry, splitters and log pane in QSettings, the first placement, showing
// and hiding the log, the one-pixel splitter handles with their resize
// cursors, and the window's event filter on the few widgets it answers for.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "platform/app_dirs.h"

#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qor::qtui {
namespace {

// The path is redirected before the QSettings object is built, because QSettings::setPath() does
// not affect objects that already exist. The object comes back with the mainWindow group open, so
// callers use bare keys and close the group themselves with endGroup().
std::unique_ptr<QSettings> open_window_settings() {
  point_window_settings_into_config_root();
  auto settings = std::make_unique<QSettings>(QStringLiteral("ZELVO"), QStringLiteral("ZELVO"));
  settings->beginGroup(QStringLiteral("mainWindow"));
  return settings;
}

// Equal to Qt's QWIDGETSIZE_MAX, the default maximum of a widget. Setting it lifts the 24-pixel
// cap that hiding the log puts on the pane.
constexpr int kUnboundedHeight = 16777215;

}  // namespace

// QSettings adds the organization folder and the file name itself, so it must be given the parent
// of the folder found here. absolutePath() drops the last part: "/home/u/.config/ZELVO" gives
// "/home/u/.config".
void point_window_settings_into_config_root() {
  // <config root>/ZELVO/ZELVO.conf: the folder that holds ZELVO's own files.
  const AppDirResult dir = app_config_dir("ZELVO");
  // With no folder to go by, Qt's default settings location stays in force.
  if (dir.path.empty()) return;
  const QString root = QFileInfo(QString::fromStdString(dir.path)).absolutePath();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
}

// Never grows the window: each side is the smaller of the current size and a limit, which is the
// free space less 80, but at least 900 by 620. With 1280x720 available and a current size of
// 1400x600, the limits are 1200 and 640, so the result is 1200x600, placed 40 pixels in from the
// top left.
QRect initial_window_geometry(const QSize& current, const QRect& available) {
  const int width = std::min(current.width(), std::max(900, available.width() - 80));
  const int height = std::min(current.height(), std::max(620, available.height() - 80));
  return {available.left() + 40, available.top() + 40, width, height};
}

// A window without a runtime neither reads nor writes settings. Each missing key leaves what the
// window already has, so a first start passes through here without changing geometry or splitters.
void QtMainWindowPreview::restore_window_state() {
  if (!has_runtime()) return;
  auto settings = open_window_settings();
  const QByteArray geometry = settings->value(QStringLiteral("geometry")).toByteArray();
  // The property is set only when Qt accepts the saved bytes. ensure_initial_geometry() reads it,
  // so a missing or rejected geometry still gets the first placement.
  if (!geometry.isEmpty() && restoreGeometry(geometry)) setProperty("zelvo.mainWindowGeometryRestored", true);
  const QByteArray state = settings->value(QStringLiteral("windowState")).toByteArray();
  // The version must match the one passed to saveState() in save_window_state(). Qt refuses a
  // state saved under another number, so raising both discards old layouts.
  if (!state.isEmpty()) restoreState(state, 0);
  const QByteArray horizontal = settings->value(QStringLiteral("horizontalSplitter")).toByteArray();
  if (content_splitter_ != nullptr && !horizontal.isEmpty()) content_splitter_->restoreState(horizontal);
  const QByteArray vertical = settings->value(QStringLiteral("verticalSplitter")).toByteArray();
  if (main_splitter_ != nullptr && !vertical.isEmpty()) main_splitter_->restoreState(vertical);
  // The current value serves as the default, and the floor of 80 keeps a tiny stored height from
  // coming back. apply_splitter_layout() later raises it to at least 150 when it shows the log.
  last_log_height_ = std::max(80, settings->value(QStringLiteral("lastLogHeight"), last_log_height_).toInt());
  const bool visible = settings->value(QStringLiteral("logVisible"), log_visible_).toBool();
  settings->endGroup();
  if (!visible) {
    // Hiding replaces the vertical sizes restored above with the collapsed ones. If the restored
    // pane was taller than 60, that height also becomes the remembered one, in place of the stored
    // value.
    apply_splitter_layout(false);
    return;
  }
  // Shown: the restored splitter state keeps its sizes; only the pane's limits
  // and the handle are put back.
  log_visible_ = true;
  if (log_view_ != nullptr) log_view_->show();
  if (log_toggle_ != nullptr) log_toggle_->setText(QStringLiteral("-"));
  if (log_pane_ != nullptr) {
    // The limits are set here instead of through apply_splitter_layout(true), whose setSizes()
    // call would overwrite the sizes just restored.
    log_pane_->setMinimumHeight(24);
    log_pane_->setMaximumHeight(kUnboundedHeight);
    log_pane_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  if (main_splitter_ != nullptr) {
    main_splitter_->setHandleWidth(1);
    // Handle 1 lies between the first two panes. handle() gives null when the splitter has fewer,
    // hence the test.
    if (QSplitterHandle* handle = main_splitter_->handle(1)) {
      handle->setEnabled(true);
      handle->setCursor(Qt::ArrowCursor);
    }
  }
}

void QtMainWindowPreview::save_window_state() {
  if (!has_runtime()) return;
  // Only a shown log has a height worth remembering. Sizes of {690, 180} store 180, while a pane
  // squeezed to 60 or less keeps the earlier height for the next time it is shown.
  if (log_visible_ && main_splitter_ != nullptr) {
    const QList<int> sizes = main_splitter_->sizes();
    if (sizes.size() >= 2 && sizes[1] > 60) last_log_height_ = sizes[1];
  }
  auto settings = open_window_settings();
  settings->setValue(QStringLiteral("geometry"), saveGeometry());
  settings->setValue(QStringLiteral("windowState"), saveState(0));
  if (content_splitter_ != nullptr) settings->setValue(QStringLiteral("horizontalSplitter"), content_splitter_->saveState());
  if (main_splitter_ != nullptr) settings->setValue(QStringLiteral("verticalSplitter"), main_splitter_->saveState());
  settings->setValue(QStringLiteral("logVisible"), log_visible_);
  settings->setValue(QStringLiteral("lastLogHeight"), last_log_height_);
  settings->endGroup();
  settings->sync();
}

// Runs the placement rule only when no saved geometry was restored, so it must come after
// restore_window_state() to respect the user's last position.
void QtMainWindowPreview::ensure_initial_geometry() {
  if (property("zelvo.mainWindowGeometryRestored").toBool()) return;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // A first start takes the screen's room (less the margins the rule keeps),
  // not the window's own first size.
  const QRect available = screen->availableGeometry();
  // Raising the current size to at least the free area makes the margins decide. On a free area of
  // 1920x1040 a smaller window is first taken as 1920x1040 and then cut to 1840x960.
  const QRect placed = initial_window_geometry(size().expandedTo(available.size()), available);
  if (placed.size() != size()) resize(placed.size());
  move(placed.topLeft());
}

// Shows or hides the log, keeping the flag, the toggle's sign, the pane's limits and the splitter
// in step. The flag, text view and toggle are updated even when there is no splitter.
void QtMainWindowPreview::apply_splitter_layout(bool visible) {
  log_visible_ = visible;
  if (log_view_ != nullptr) log_view_->setVisible(visible);
  if (log_toggle_ != nullptr) log_toggle_->setText(visible ? QStringLiteral("-") : QStringLiteral("+"));
  if (main_splitter_ == nullptr) return;
  QSplitterHandle* handle = main_splitter_->handle(1);
  if (visible) {
    if (log_pane_ != nullptr) {
      // The limits are lifted before setSizes() below, since a pane still capped at 24 pixels
      // could not take its share.
      log_pane_->setMinimumHeight(24);
      log_pane_->setMaximumHeight(kUnboundedHeight);
      log_pane_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    main_splitter_->setHandleWidth(1);
    if (handle != nullptr) {
      handle->setEnabled(true);
      handle->setCursor(Qt::ArrowCursor);
    }
    // QSplitter spreads any spare or missing space by these sizes, so they act as proportions when
    // the real height differs from their sum. A remembered height of 80 is asked for as 150.
    main_splitter_->setSizes({690, std::max(150, last_log_height_)});
    return;
  }
  // The height is read before the pane is fixed at 24 pixels, or it would be lost. Hiding an
  // already hidden log finds 24 here and keeps the older value.
  const QList<int> sizes = main_splitter_->sizes();
  if (sizes.size() >= 2 && sizes[1] > 60) last_log_height_ = sizes[1];
  if (log_pane_ != nullptr) {
    log_pane_->setMinimumHeight(24);
    log_pane_->setMaximumHeight(24);
    log_pane_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  if (handle != nullptr) {
    handle->setEnabled(false);
    handle->setCursor(Qt::ArrowCursor);
  }
  // With no width and a disabled handle, the collapsed pane cannot be dragged open; only showing
  // the log brings the handle back.
  main_splitter_->setHandleWidth(0);
  main_splitter_->setSizes({820, 24});
}

// Accepts positions up to 8 pixels either side of the middle. An extent of 20 takes 2 to 18, and
// an extent of 1 takes all of it.
bool is_near_handle_middle(int pos, int extent) { return std::abs(pos - extent / 2) <= 8; }

ResizeSplitterHandle::ResizeSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent) {
  // Tracking delivers move events with no button down, and the hover attribute delivers the hover
  // events that event() uses, so the cursor can change before a press.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover, true);
  if (orientation == Qt::Horizontal) {
    setMinimumWidth(1);
  } else {
    setMinimumHeight(1);
  }
  setCursor(Qt::ArrowCursor);
}

QSize ResizeSplitterHandle::sizeHint() const {
  const QSize base = QSplitterHandle::sizeHint();
  if (orientation() == Qt::Horizontal) return {1, std::max(1, base.height())};
  return {std::max(1, base.width()), 1};
}

// In a horizontal splitter the panes stand side by side and the handle is a vertical bar, so x is
// the coordinate that counts; in a vertical one it is y.
void ResizeSplitterHandle::update_cursor(const QPoint& pos) {
  const bool horizontal = orientation() == Qt::Horizontal;
  const bool near = is_near_handle_middle(horizontal ? pos.x() : pos.y(), horizontal ? width() : height());
  setCursor(near ? (horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor) : Qt::ArrowCursor);
}

// Only the cursor is handled here. Every event still goes on to QSplitterHandle, which needs hover
// and leave for its own state.
bool ResizeSplitterHandle::event(QEvent* event) {
  if (event->type() == QEvent::HoverMove) {
    update_cursor(static_cast<QHoverEvent*>(event)->position().toPoint());
  } else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
    setCursor(Qt::ArrowCursor);
  }
  return QSplitterHandle::event(event);
}

void ResizeSplitterHandle::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Without a pen drawRect() fills exactly one pixel across; an outline would make the line
  // thicker. The line is centred, so a handle 5 pixels wide is painted at offset 2.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x24, 0x2a, 0x31));
  if (orientation() == Qt::Horizontal) {
    painter.drawRect((width() - 1) / 2, 0, 1, height());
  } else {
    painter.drawRect(0, (height() - 1) / 2, width(), 1);
  }
}

void ResizeSplitterHandle::mousePressEvent(QMouseEvent* event) {
  const bool horizontal = orientation() == Qt::Horizontal;
  const QPoint pos = event->position().toPoint();
  if (!is_near_handle_middle(horizontal ? pos.x() : pos.y(), horizontal ? width() : height())) {
    setCursor(Qt::ArrowCursor);
    // Ignoring the press and skipping the base class means no drag begins, and the event may
    // travel on to the parent.
    event->ignore();
    return;
  }
  // The far panes are held before the base class starts the drag, so the first move already meets
  // their raised minimums.
  if (event->button() == Qt::LeftButton) hold_far_panes();
  QSplitterHandle::mousePressEvent(event);
}

void ResizeSplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
  // The base class goes first because a splitter without opaque resizing moves its panes only on
  // release, and the minimums must still hold then.
  QSplitterHandle::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) release_far_panes();
}

// Makes a drag trade space between the two neighbouring panes only. Handle 1 of three panes lies
// between panes 0 and 1, so pane 2 gets its present size as a minimum until the release.
void ResizeSplitterHandle::hold_far_panes() {
  // Puts back minimums left from an earlier hold. Otherwise the raised value would be recorded as
  // the pane's own and stay for good.
  release_far_panes();
  QSplitter* owner = splitter();
  if (owner == nullptr) return;
  const int index = owner->indexOf(this);
  const bool horizontal = orientation() == Qt::Horizontal;
  for (int i = 0; i < owner->count(); ++i) {
    if (i == index - 1 || i == index) continue;
    QWidget* pane = owner->widget(i);
    if (pane == nullptr || pane->isHidden()) continue;
    held_.push_back({pane, horizontal ? pane->minimumWidth() : pane->minimumHeight()});
    if (horizontal) {
      pane->setMinimumWidth(pane->width());
    } else {
      pane->setMinimumHeight(pane->height());
    }
  }
}

void ResizeSplitterHandle::release_far_panes() {
  const bool horizontal = orientation() == Qt::Horizontal;
  for (const HeldPane& held : held_) {
    if (held.pane == nullptr) continue;
    if (horizontal) {
      held.pane->setMinimumWidth(held.minimum);
    } else {
      held.pane->setMinimumHeight(held.minimum);
    }
  }
  held_.clear();
}

void ResizeSplitterHandle::mouseMoveEvent(QMouseEvent* event) {
  update_cursor(event->position().toPoint());
  QSplitterHandle::mouseMoveEvent(event);
}

// QSplitter calls this when it needs a handle for a pane. The splitter is the handle's parent and
// so owns it.
QSplitterHandle* ResizeSplitter::createHandle() { return new ResizeSplitterHandle(orientation(), this); }

void style_splitter_handles(QSplitter* splitter) {
  if (splitter == nullptr) return;
  splitter->setHandleWidth(1);
  // Starts at 1 because QSplitter keeps handle 0, before the first pane, hidden at all times.
  for (int i = 1; i < splitter->count(); ++i) {
    if (QSplitterHandle* handle = splitter->handle(i)) handle->setCursor(Qt::ArrowCursor);
  }
}

void QtMainWindowPreview::install_own_event_filters() {
  if (preview_pane_ != nullptr) {
    preview_pane_->installEventFilter(this);
    // A wheel event reaches the innermost widget first, so the filter goes on each descendant too.
    // Only those present at this call are covered; later children need the filter installed on
    // them.
    for (QWidget* widget : preview_pane_->findChildren<QWidget*>()) widget->installEventFilter(this);
  }
  // The read-only log takes drops of its own and would refuse files.
  if (log_view_ != nullptr) {
    // A scroll area receives drops through its viewport, so the filter sits there, and
    // eventFilter() compares against the same widget.
    log_view_->viewport()->installEventFilter(this);
    drop_filter_installed_ = true;
  }
}

bool QtMainWindowPreview::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Resize && watched == preview_stack_) update_preview_toolbar_width();
  if (type == QEvent::Wheel && canvas_ != nullptr && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // The wheel is swallowed only when the canvas reports that it zoomed. Otherwise it falls
    // through and scrolls as usual.
    if (preview_pane_ != nullptr && (widget == preview_pane_ || preview_pane_->isAncestorOf(widget)) &&
        canvas_->wheel_zoom(static_cast<QWheelEvent*>(event))) {
      event->accept();
      return true;
    }
  }
  if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) && log_view_ != nullptr &&
      watched == log_view_->viewport()) {
    // Drag-enter and drag-move events derive from QDropEvent, so one cast serves all three types.
    // Enter and move have to be accepted as well, or Qt would not deliver the drop.
    auto* drop = static_cast<QDropEvent*>(event);
    const std::vector<std::string> paths = local_paths_from_mime(drop->mimeData());
    if (!paths.empty()) {
      if (type == QEvent::Drop) handle_dropped_paths(paths);
      drop->acceptProposedAction();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace qor::qtui
