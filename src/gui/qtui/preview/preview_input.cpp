// Pointer, wheel and keyboard input of the canvas: event routing, pan, zoom,
// the hit test and the eyedropper.
#include "gui/qtui/preview/preview_canvas.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qor::qtui {
namespace {

// Turns pointer, wheel and key events into panning, zooming, colour picks and brush calls. A press
// chooses the mode in a fixed order, and panning_ and stroke_active_ then route the moves and the
// release that follow. Picks and hit tests map the sheet grid through the view transform and hand
// items to item_frame, which undoes the item's rotation. Pan and zoom share fit_, zoom_ and the
// pan offsets, and leave fit mode as soon as they act. The beep hook is one static object, shared
// by all canvases.
std::function<void()>& beep_hook() {
  static std::function<void()> hook;
  return hook;
}

// The geometry of an item on screen shared by the hit test, the item
// eyedropper and the stroke target.
struct ItemFrame {
  // True only after the point has passed every test in item_frame; on an early return the other
  // fields may be unset or half filled.
  bool ok = false;
  QRectF source;
  double angle = 0.0;
  // The content's rectangle before rotation, centred on zero; local_point and outline use the same
  // frame.
  QRectF local;
  QPointF local_point;
  QPainterPath outline;
};

// Instead of rotating the item, it rotates the point back around the item's centre and tests it
// against an upright rectangle. The outline test comes last because building the path costs the
// most.
ItemFrame item_frame(const PreviewSheetItem& item, const QRectF& rect, const QPixmap& thumb, const QPointF& point) {
  ItemFrame f;
  if (rect.width() <= 0.5 || rect.height() <= 0.5 || thumb.isNull()) return f;
  f.source = item_source_rect(thumb, item);
  f.angle = item_rotation_degrees(item);
  const bool rotated = std::abs(f.angle) > 1e-6;
  // A rotated item does not fill rect: rect is its bounding box, and the content inside has to be
  // sized separately.
  const QSizeF size = rotated ? rotated_item_content_size(item, rect, f.source, f.angle) : rect.size();
  if (size.width() <= 0.5 || size.height() <= 0.5) return f;
  f.local = QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height());
  QPointF q = point - rect.center();
  if (rotated) q = QTransform().rotate(-f.angle).map(q);
  f.local_point = q;
  if (!f.local.contains(q)) return f;
  f.outline = item_outline_path(item, rect, f.angle);
  // An item without an outline is hit anywhere in its rectangle.
  if (!f.outline.isEmpty() && !f.outline.contains(q)) return f;
  f.ok = true;
  return f;
}

// Maps linearly from the local frame to thumbnail pixels: with local running from -50 to 50, a
// point at -25 lies a quarter across, 100 pixels into a 400-pixel-wide source.
QPointF thumb_point(const ItemFrame& f) {
  if (f.local.isEmpty()) return f.source.topLeft();
  return f.source.topLeft() + QPointF((f.local_point.x() - f.local.left()) / f.local.width() * f.source.width(),
                                      (f.local_point.y() - f.local.top()) / f.local.height() * f.source.height());
}

}  // namespace

// An empty function brings back the application's normal beep.
void PreviewCanvas::set_beep_hook(std::function<void()> hook) { beep_hook() = std::move(hook); }

void PreviewCanvas::beep() const {
  if (beep_hook())
    beep_hook()();
  else
    QApplication::beep();
}

ColorSample sample_pixmap_color(const QPixmap& pixmap, const QRectF&, const QPointF& point) {
  if (pixmap.isNull()) return {};
  return sample_image_color(pixmap.toImage(), point);
}

// Coordinates are rounded down and clamped, so a point exactly on the right edge reads the last
// column, not one past it.
ColorSample sample_image_color(const QImage& image, const QPointF& point) {
  ColorSample out;
  if (image.isNull()) return out;
  const int x = std::clamp(static_cast<int>(std::floor(point.x())), 0, image.width() - 1);
  const int y = std::clamp(static_cast<int>(std::floor(point.y())), 0, image.height() - 1);
  const QColor c = image.pixelColor(x, y);  // un-premultiplied
  // A fully transparent pixel has no visible colour, so it counts as not found.
  if (c.alpha() <= 0) return out;
  out.found = true;
  out.rgb = rgb_from_color(c);
  return out;
}

// x and y are fractions of the visible source rectangle, not of the whole thumbnail. scale is
// screen pixels per source pixel: 200 screen pixels for 400 source pixels gives 0.5.
PreviewHit PreviewCanvas::hit_test_item(const PreviewSheetItem& item, const QRectF& rect, const QPointF& point) {
  PreviewHit hit;
  const ItemFrame f = item_frame(item, rect, item_thumbnail_pixmap(item, true), point);
  if (!f.ok) return hit;
  const QPointF t = thumb_point(f);
  hit.found = true;
  hit.x = std::clamp((t.x() - f.source.left()) / f.source.width(), 0.0, 1.0);
  hit.y = std::clamp((t.y() - f.source.top()) / f.source.height(), 0.0, 1.0);
  hit.scale = std::min(f.local.height() / f.source.height(), f.local.width() / f.source.width());
  return hit;
}

// Where a sheet has a readable raster under the point, the raster answers for it; otherwise the
// items are asked, unless the sheet is marked raster-authoritative.
PreviewHit PreviewCanvas::hit_test(const QPointF& point) {
  PreviewHit hit;
  if (sheets_.empty() || width() < 21 || height() < 21) return hit;
  const SheetGrid grid = sheet_grid();
  const ViewTransform view = view_transform();
  for (const SheetCell& cell : grid.cells) {
    const PreviewSheet& sheet = sheets_[cell.index];
    const QRectF s = view.map(cell.rect);
    // The raster's words answer the size; no pixmap is made for a pointer move.
    const QImage raster = preview_image_view(sheet.raster_image);
    if (!raster.isNull() && s.contains(point)) {
      hit.found = true;
      hit.x = std::clamp((point.x() - s.left()) / s.width(), 0.0, 1.0);
      hit.y = std::clamp((point.y() - s.top()) / s.height(), 0.0, 1.0);
      hit.scale = std::min(s.height() / std::max(1, raster.height()), s.width() / std::max(1, raster.width()));
    } else if (!sheet.raster_authoritative) {
      for (const auto& item : sheet.items) {
        const PreviewHit h = hit_test_item(item, view.map(item_layout_rect(cell, item)), point);
        // The search goes on after a hit, so of overlapping items the last in the list wins.
        if (h.found) hit = h;
      }
    }
  }
  return hit;
}

// Uses the same frame as hit_test_item, so a colour is taken only where the item can also be hit.
ColorSample PreviewCanvas::sample_item_color(const PreviewSheetItem& item, const QRectF& rect, const QPointF& point) {
  const QPixmap thumb = item_thumbnail_pixmap(item, true);
  const ItemFrame f = item_frame(item, rect, thumb, point);
  if (!f.ok) return {};
  return sample_pixmap_color(thumb, f.source, thumb_point(f));
}

// Walks the sheets as hit_test does. A transparent spot does not overwrite a colour found earlier,
// so the item beneath can show through.
ColorSample PreviewCanvas::sample_color_at(const QPointF& point) {
  ColorSample out;
  if (sheets_.empty() || width() < 21 || height() < 21) return out;
  const SheetGrid grid = sheet_grid();
  const ViewTransform view = view_transform();
  for (const SheetCell& cell : grid.cells) {
    const PreviewSheet& sheet = sheets_[cell.index];
    const QRectF s = view.map(cell.rect);
    const QImage raster = preview_image_view(sheet.raster_image);
    if (!raster.isNull() && s.contains(point)) {
      const QPointF at((point.x() - s.left()) / s.width() * raster.width(),
                       (point.y() - s.top()) / s.height() * raster.height());
      const ColorSample c = sample_image_color(raster, at);
      if (c.found) out = c;
    } else if (!sheet.raster_authoritative) {
      for (const auto& item : sheet.items) {
        const ColorSample c = sample_item_color(item, view.map(item_layout_rect(cell, item)), point);
        if (c.found) out = c;
      }
    }
  }
  return out;
}

// Scales the view while the content under the given point stays in place. A factor that is NaN,
// infinite, zero or negative is ignored.
void PreviewCanvas::zoom_around_point(double factor, const QPointF& point) {
  if (!std::isfinite(factor) || !(factor > 0)) return;
  // In fit mode the view stands at zoom 1 without pan, so starting from these values leaves fit
  // mode without a jump.
  if (fit_) {
    zoom_ = 1.0;
    pan_x_ = pan_y_ = 0.0;
    fit_ = false;
  }
  const double old_zoom = zoom_;
  const double new_zoom = std::clamp(old_zoom * factor, 0.15, 8.0);
  // At a zoom limit nothing changes, and the pan must then stay as it is too.
  if (old_zoom > 0 && std::abs(new_zoom - old_zoom) >= 0.0001) {
    const QPointF c(rect().center());
    const double ratio = new_zoom / old_zoom;
    const QPointF d = point - c;
    // The distance from the pan origin to the point grows by the ratio. With the point 100 right
    // of the centre, a pan of 20 and a ratio of 1.5, the new pan is 100 - 80 * 1.5 = -20.
    pan_x_ = d.x() - (d.x() - pan_x_) * ratio;
    pan_y_ = d.y() - (d.y() - pan_y_) * ratio;
    zoom_ = new_zoom;
    // Needs the new zoom and pan in place, since it measures the sheets through the view
    // transform. It may shift the view down, so the point can move in that case.
    keep_top_below_bar();
    clear_overlay_images();
  }
  update();
}

// The window's tool bar floats over the canvas's top margin. Sheets that a
// pan or a zoom moves up stop with their top at the bar's lower edge, or,
// when they are taller than the room below the bar, with their bottom at the
// canvas's bottom: the top of a sheet is never pushed under the bar for
// good, and a pan down always brings it out.
void PreviewCanvas::keep_top_below_bar() {
  const int bar_bottom = contentsRect().top();
  // Nothing to hold back in fit mode, or when the canvas has no top margin.
  if (fit_ || bar_bottom <= rect().top() || sheets_.empty()) return;
  const SheetGrid grid = sheet_grid();
  const ViewTransform view = view_transform();
  double top = 0.0;
  double bottom = 0.0;
  for (std::size_t i = 0; i < grid.cells.size(); ++i) {
    const QRectF shown = view.map(grid.cells[i].rect);
    top = i == 0 ? shown.top() : std::min(top, shown.top());
    bottom = i == 0 ? shown.bottom() : std::max(bottom, shown.bottom());
  }
  // With the bar's edge at 40 and a canvas 600 high, sheets 500 high stop at min(40, 100) = 40.
  // Sheets 700 high stop at min(40, -100) = -100, which lets the user reach their lower end.
  const double stop = std::min(static_cast<double>(bar_bottom), height() - (bottom - top));
  // Corrects upward movement only; sheets further down are left alone.
  if (top < stop) pan_y_ += stop - top;
}

void PreviewCanvas::zoom_in() { zoom_around_point(1.2, QPointF(rect().center())); }
void PreviewCanvas::zoom_out() { zoom_around_point(1.0 / 1.2, QPointF(rect().center())); }

void PreviewCanvas::zoom_fit() {
  fit_ = true;
  zoom_ = 1.0;
  pan_x_ = pan_y_ = 0.0;
  update();
}

// Zooms around the canvas centre, not the pointer. A false result lets wheelEvent pass the event
// on to QWidget.
bool PreviewCanvas::wheel_zoom(QWheelEvent* event) {
  if (sheets_.empty() || event->angleDelta().isNull()) return false;
  zoom_around_point(event->angleDelta().y() > 0 ? 1.15 : 1.0 / 1.15, QPointF(rect().center()));
  if (hint_brush_active() && brush_hover_) {
    // The old cursor area is taken before brush_scale_ changes, so the repaint covers both the old
    // ring and the new one. The wheel sends no move event, so the last hover point is tested
    // again.
    const QRect old_rect = brush_cursor_rect();
    const PreviewHit hit = hit_test(hover_point_);
    if (hit.found) brush_scale_ = hit.scale;
    update(old_rect.united(brush_cursor_rect()));
  }
  return true;
}

void PreviewCanvas::wheelEvent(QWheelEvent* event) {
  if (wheel_zoom(event))
    event->accept();
  else
    QWidget::wheelEvent(event);
}

// A pan in progress comes first, then the held pan key, even over an armed eyedropper; the cross
// shows only when a tool would take the next left click.
void PreviewCanvas::update_cursor() {
  if (panning_)
    setCursor(Qt::ClosedHandCursor);
  else if (pan_key_held_ || (!eyedropper_armed_ && !hint_brush_active()))
    setCursor(Qt::OpenHandCursor);
  else
    setCursor(Qt::CrossCursor);
}

// clear_stroke is set for pans that can interrupt the brush, by the middle button or the pan key;
// the stroke is then given up. A plain left-button pan is reached only with the brush off.
void PreviewCanvas::start_pan(const QPointF& pos, bool clear_stroke) {
  if (clear_stroke) {
    stroke_active_ = false;
    clear_overlay_images();
  }
  brush_hover_ = false;
  panning_ = true;
  pan_origin_ = pos;
  update_cursor();
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
  // Space and the bracket keys reach the canvas only while it has the focus.
  setFocus(Qt::MouseFocusReason);
  const Qt::MouseButton button = event->button();
  const QPointF pos = event->position();
  // The eyedropper lasts for one press and is disarmed before sampling, whatever the outcome. The
  // right and middle buttons just cancel it and do not go on to pan.
  if (eyedropper_armed_ && (button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton)) {
    eyedropper_armed_ = false;
    if (button == Qt::LeftButton) {
      const ColorSample c = sample_color_at(pos);
      update_cursor();
      if (c.found && color_picked_)
        color_picked_(static_cast<unsigned>(c.rgb));
      else
        beep();
    } else {
      update_cursor();
    }
    event->accept();
    return;
  }
  // Tested before the brush, so that the view can be moved while the brush is active.
  if (!sheets_.empty() && (button == Qt::MiddleButton || (button == Qt::LeftButton && pan_key_held_))) {
    start_pan(pos, true);
    event->accept();
    return;
  }
  if (hint_brush_active() && button == Qt::LeftButton) {
    brush_press(pos);
    event->accept();
    return;
  }
  if (!sheets_.empty() && button == Qt::LeftButton) {
    start_pan(pos, false);
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (panning_) {
    // The first movement leaves fit mode; a press without a move keeps it.
    fit_ = false;
    const QPointF d = pos - pan_origin_;
    pan_x_ += d.x();
    pan_y_ += d.y();
    keep_top_below_bar();
    // The origin moves along with the pointer, so each event adds only its own step. Distance
    // swallowed by the bar stop is not remembered, and dragging back takes effect at once.
    pan_origin_ = pos;
    brush_hover_ = false;
    clear_overlay_images();
    update();
    event->accept();
  } else if (stroke_active_ && hint_brush_active()) {
    stroke_move(pos);
    event->accept();
  } else if (hint_brush_active()) {
    brush_hover_move(pos);
    event->accept();
  } else {
    QWidget::mouseMoveEvent(event);
  }
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  const Qt::MouseButton button = event->button();
  // Either button ends the pan, whichever one started it.
  if (panning_ && (button == Qt::LeftButton || button == Qt::MiddleButton)) {
    panning_ = false;
    brush_hover_ = false;
    update_cursor();
    update();
    event->accept();
  } else if (stroke_active_ && button == Qt::LeftButton) {
    stroke_release(event->position());
    event->accept();
  } else {
    QWidget::mouseReleaseEvent(event);
  }
}

void PreviewCanvas::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    // Repeats of a held key say nothing new and go to the base class.
    if (event->isAutoRepeat()) {
      QWidget::keyPressEvent(event);
      return;
    }
    pan_key_held_ = true;
    update_cursor();
    event->accept();
    return;
  }
  // Shift turns "[" and "]" into braces on most layouts; both mean the big step.
  const int key = event->key();
  const bool smaller = key == Qt::Key_BracketLeft || key == Qt::Key_BraceLeft;
  const bool larger = key == Qt::Key_BracketRight || key == Qt::Key_BraceRight;
  // In fill mode, or without the brush, the bracket keys are left to the base class.
  if ((smaller || larger) && hint_brush_active() && !hint_fill_mode()) {
    // A brace counts as the big step even if the layout reports no Shift modifier: 16 instead of
    // 4.
    const bool big = (event->modifiers() & Qt::ShiftModifier) || key == Qt::Key_BraceLeft || key == Qt::Key_BraceRight;
    const int step = big ? 16 : 4;
    change_brush_size(smaller ? -step : step);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PreviewCanvas::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    // A held key can also send repeated releases; acting on them would drop the pan mode while the
    // key is still down.
    if (event->isAutoRepeat()) {
      QWidget::keyReleaseEvent(event);
      return;
    }
    pan_key_held_ = false;
    update_cursor();
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void PreviewCanvas::leaveEvent(QEvent* event) {
  if (brush_hover_) {
    // The area is read while the hover is still on, so the ring can be erased from where it was
    // drawn.
    const QRect old_rect = brush_cursor_rect();
    brush_hover_ = false;
    update(old_rect);
  }
  // During a pan or a stroke the cursor stays as it is, because the drag goes on outside the
  // widget.
  if (!panning_ && !stroke_active_) update_cursor();
  QWidget::leaveEvent(event);
}

void PreviewCanvas::contextMenuEvent(QContextMenuEvent* event) {
  // Without hints or without a handler the event goes to the base class and is not accepted here.
  if (hints_available_ && context_menu_) {
    context_menu_(event->globalPos());
    event->accept();
    return;
  }
  QWidget::contextMenuEvent(event);
}

}  // namespace qor::qtui
