// The background-hint brush of the canvas: modes, fill clicks, strokes
// thinned to half-radius steps, their live feedback in the two overlays and
// the delivery of the stroke points at release.
#include "gui/qtui/preview/preview_canvas.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace qor::qtui {
namespace {

// Turns pointer gestures into background hints. In a fill mode the press sends one point at once;
// in a stroke mode the points gather in pending_ and leave together when the stroke ends. A stroke
// needs the order brush_press, stroke_move, stroke_release, because each step continues from
// stroke_point_ (widget pixels) and last_stroke_ (hit coordinates) left by the step before. Each
// segment is also painted straight into widget-sized overlay images, so what the user sees does
// not wait for the callback.
bool is_stroke_mode(const std::string& m) { return m == "keep" || m == "remove" || m == "erase"; }
bool is_fill_mode(const std::string& m) { return m == "keep_fill" || m == "remove_fill"; }

}  // namespace

bool PreviewCanvas::hint_brush_active() const {
  return hints_available_ && (is_stroke_mode(brush_mode_) || is_fill_mode(brush_mode_));
}

bool PreviewCanvas::hint_fill_mode() const { return is_fill_mode(brush_mode_); }

QColor PreviewCanvas::brush_color() const {
  if (brush_mode_ == "keep" || brush_mode_ == "keep_fill") return {43, 214, 146, 118};
  if (brush_mode_ == "remove" || brush_mode_ == "remove_fill") return {255, 92, 92, 132};
  return {210, 220, 230, 120};
}

double PreviewCanvas::brush_radius_px(double scale) const {
  if (!std::isfinite(scale) || !(scale > 0)) scale = 1.0;
  return std::clamp(std::max(brush_size_ * 0.5, 1.0) * scale, 3.0, 180.0);
}

// Empty while the pointer is not hovering, so uniting it with another rectangle leaves that one
// unchanged. The 14 of the fill modes matches the ellipse radius in paint_fill_marker.
QRect PreviewCanvas::brush_cursor_rect() const {
  if (!brush_hover_) return {};
  const double x = hint_fill_mode() ? 14.0 : brush_radius_px(brush_scale_);
  const QRectF square(hover_point_ - QPointF(x + 4, x + 4), QSizeF(2 * x + 8, 2 * x + 8));
  return square.toAlignedRect().intersected(rect());
}

void PreviewCanvas::set_hint_brush(const std::string& mode, int size, bool available) {
  const std::string m = (is_stroke_mode(mode) || is_fill_mode(mode)) ? mode : "off";
  const int s = std::clamp(size, 2, 512);
  // Repeating the same settings must stop here, since going on would take the keyboard focus
  // again.
  if (m == brush_mode_ && s == brush_size_ && available == hints_available_) return;
  brush_mode_ = m;
  brush_size_ = s;
  hints_available_ = available;
  // Switching off drops a running stroke: its collected points are discarded, not sent.
  if (m == "off") {
    stroke_active_ = false;
    brush_hover_ = false;
    reset_stroke();
  } else {
    setFocus(Qt::OtherFocusReason);
  }
  update_cursor();
  update();
}

void PreviewCanvas::reset_stroke() {
  pending_.clear();
  stroke_clock_.invalidate();
  stroke_flush_timer_.stop();
}

// Both images must match the widget's size, as painting uses widget coordinates. A resize
// therefore replaces them and loses the earlier marks. With an empty widget they stay as they are,
// possibly null, which is why the painting methods test isNull.
void PreviewCanvas::ensure_overlay_images() {
  const QSize size = this->size();
  if (size.width() <= 0 || size.height() <= 0) return;
  for (QImage* image : {&stroke_overlay_, &hint_marks_overlay_}) {
    if (image->size() != size || image->format() != QImage::Format_ARGB32_Premultiplied) {
      *image = QImage(size, QImage::Format_ARGB32_Premultiplied);
      // A new QImage holds uninitialised pixels, so it must be cleared before anything is painted
      // on it.
      image->fill(Qt::transparent);
    }
  }
}

void PreviewCanvas::clear_overlay_images() {
  for (QImage* image : {&stroke_overlay_, &hint_marks_overlay_})
    if (!image->isNull()) image->fill(Qt::transparent);
}

void PreviewCanvas::append_hint_point(double x, double y) {
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  // Only the last point is compared, so a stroke that returns to an earlier place keeps both
  // visits.
  if (!pending_.empty() && std::abs(pending_.back().x - x) <= 1e-6 && std::abs(pending_.back().y - y) <= 1e-6) return;
  pending_.push_back({x, y});
}

// The step count comes from the distance in pixels, but the points are interpolated in hit
// coordinates. With a radius of 18 the step is 9, so a 40 pixel move gives 5 points at t = 0.2 to
// 1.0. The loop starts at 1 because the segment's start was appended by the press or the previous
// segment.
void PreviewCanvas::append_hint_segment(const QPointF& from_px, const QPointF& to_px, const HintStrokePoint& from,
                                        const HintStrokePoint& to) {
  const double length = std::hypot(to_px.x() - from_px.x(), to_px.y() - from_px.y());
  const double step = std::max(brush_radius_px(brush_scale_) / 2.0, 1.0);
  const int steps = std::max(1, static_cast<int>(std::ceil(length / step)));
  for (int i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    append_hint_point(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
  }
}

// Does nothing when no points are waiting, even for a final flush, so the callback never receives
// an empty stroke. pending_ is emptied before the callback runs, so a nested call cannot send the
// same points twice.
void PreviewCanvas::flush_hint_stroke(bool final, bool force) {
  if (pending_.empty() || !(final || force)) return;
  std::vector<HintStrokePoint> points = std::move(pending_);
  pending_.clear();
  stroke_flush_timer_.stop();
  if (hint_stroke_) hint_stroke_(brush_mode_, std::clamp(brush_size_, 2, 512), points, final);
  stroke_clock_.restart();
}

void PreviewCanvas::change_brush_size(int delta) {
  const int size = std::clamp(brush_size_ + delta, 2, 512);
  if (size == brush_size_) return;
  // Taken before the size changes; otherwise a shrinking cursor would leave its old outer ring on
  // screen.
  const QRect old_rect = brush_cursor_rect();
  brush_size_ = size;
  update(old_rect);
  update(brush_cursor_rect());
  if (brush_size_changed_) brush_size_changed_(size);
}

void PreviewCanvas::brush_hover_move(const QPointF& pos) {
  const QRect old_rect = brush_cursor_rect();
  hover_point_ = pos;
  brush_hover_ = true;
  const PreviewHit hit = hit_test(pos);
  // Off the sheets the last scale is kept, so the cursor does not jump in size there.
  if (hit.found) brush_scale_ = hit.scale;
  update(old_rect.united(brush_cursor_rect()));
}

void PreviewCanvas::brush_press(const QPointF& pos) {
  hover_point_ = pos;
  brush_hover_ = true;
  const PreviewHit hit = hit_test(pos);
  // The point callback is required in the stroke modes too, although their points go out through
  // hint_stroke_.
  if (!hit.found || !hint_point_) {
    update();
    beep();
    return;
  }
  brush_scale_ = hit.scale;
  if (hint_fill_mode()) {
    update(paint_fill_marker(pos));
    hint_point_(hit.x, hit.y, true);
    return;
  }
  stroke_active_ = true;
  stroke_point_ = pos;
  last_stroke_ = {hit.x, hit.y};
  pending_.clear();
  append_hint_point(hit.x, hit.y);
  update(paint_stroke_segment(pos, pos, brush_scale_));
}

// On a miss it returns false and changes nothing, so the next hit is joined by a straight segment
// to the last good position.
bool PreviewCanvas::stroke_step(const QPointF& pos, QRect* dirty) {
  const PreviewHit hit = hit_test(pos);
  if (!hit.found) return false;
  brush_scale_ = hit.scale;
  *dirty = paint_stroke_segment(stroke_point_, pos, brush_scale_);
  const HintStrokePoint to{hit.x, hit.y};
  // Must run before last_stroke_ and stroke_point_ move on, as they are the segment's start, and
  // after brush_scale_ is set, as that decides the spacing.
  append_hint_segment(stroke_point_, pos, last_stroke_, to);
  last_stroke_ = to;
  stroke_point_ = pos;
  return true;
}

void PreviewCanvas::stroke_move(const QPointF& pos) {
  const QRect old_cursor = brush_cursor_rect();
  hover_point_ = pos;
  brush_hover_ = true;
  // stroke_point_ stays put for such small moves, so they add up: two moves of 1.5 pixels to the
  // right are painted as one of 3.
  if (std::abs(pos.x() - stroke_point_.x()) < 2 && std::abs(pos.y() - stroke_point_.y()) < 2) {
    update(old_cursor.united(brush_cursor_rect()));
    return;
  }
  QRect dirty;
  // The result can be ignored: on a miss dirty stays empty and only the cursor areas are
  // repainted.
  stroke_step(pos, &dirty);
  const QRect all = dirty.united(old_cursor).united(brush_cursor_rect());
  if (all.isEmpty())
    update();
  else
    update(all);
  // Without a flag this sends nothing: nothing starts the 140 ms flush timer,
  // so a stroke goes out whole at release.
  flush_hint_stroke(false, false);
}

void PreviewCanvas::stroke_release(const QPointF& pos) {
  QRect dirty;
  // No minimum distance applies here, so the last small movement still joins the stroke. A release
  // off the sheets ends it with the points gathered so far.
  if (stroke_step(pos, &dirty)) update(dirty);
  stroke_active_ = false;
  flush_hint_stroke(true, false);
  update_cursor();
}

QRect PreviewCanvas::paint_fill_marker(const QPointF& point) {
  if (!hint_fill_mode()) return {};
  ensure_overlay_images();
  if (stroke_overlay_.isNull()) return {};
  QPainter p(&stroke_overlay_);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  QColor pen_colour = brush_color();
  pen_colour.setAlpha(220);
  QColor fill = brush_color();
  fill.setAlpha(85);
  p.setPen(QPen(pen_colour, 2, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  p.drawEllipse(point, 14, 14);
  p.drawLine(point - QPointF(7, 0), point + QPointF(7, 0));
  p.drawLine(point - QPointF(0, 7), point + QPointF(0, 7));
  // The ellipse with half its pen reaches 15 pixels from the centre, so 18 leaves a margin of 3.
  return QRectF(point - QPointF(18, 18), QSizeF(36, 36)).toAlignedRect().intersected(rect());
}

QRect PreviewCanvas::paint_stroke_segment(const QPointF& from, const QPointF& to, double scale) {
  if (!is_stroke_mode(brush_mode_)) return {};
  ensure_overlay_images();
  if (stroke_overlay_.isNull()) return {};
  const double radius = brush_radius_px(scale);
  const double pen_width = 2 * radius;
  const QRect dirty = QRectF(from, to)
                          .normalized()
                          .adjusted(-(radius + 3), -(radius + 3), radius + 3, radius + 3)
                          .toAlignedRect()
                          .intersected(rect());
  QPainter p(&stroke_overlay_);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Source replaces pixels instead of blending, so overlapping segments of the translucent colour
  // do not grow denser.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  if (paint_stroke_effect(p, from, to, pen_width, dirty)) {
    p.end();
    paint_hint_marks(from, to, pen_width, dirty);
    return dirty;
  }
  // No item under the segment (a raster sheet, or between items): a plain
  // line of the brush colour, and no marks.
  if (brush_mode_ == "erase") p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(QPen(brush_color(), pen_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  p.end();
  // Without a target this paints nothing. A keep stroke over an item that has no source pixmap
  // also gets here, and then its marks are drawn.
  paint_hint_marks(from, to, pen_width, dirty);
  return dirty;
}

// Finds the item under a widget point and gathers what is needed to repaint part of it. The loop
// does not stop at a match, so the last matching item wins. Sheets flagged raster_authoritative
// are skipped, so over them nothing is found.
PreviewCanvas::StrokeTarget PreviewCanvas::stroke_target_at(const QPointF& point) {
  StrokeTarget target;
  if (sheets_.empty()) return target;
  const SheetGrid grid = sheet_grid();
  const ViewTransform view = view_transform();
  for (const SheetCell& cell : grid.cells) {
    const PreviewSheet& sheet = sheets_[cell.index];
    if (sheet.raster_authoritative) continue;
    for (const auto& item : sheet.items) {
      const QRectF rect = view.map(item_layout_rect(cell, item));
      const QPixmap thumb = item_thumbnail_pixmap(item, true);
      if (thumb.isNull() || !hit_test_item(item, rect, point).found) continue;
      const double angle = item_rotation_degrees(item);
      const QRectF source = item_source_rect(thumb, item);
      const bool rotated = std::abs(angle) > 1e-6;
      const QSizeF size = rotated ? rotated_item_content_size(item, rect, source, angle) : rect.size();
      target.found = true;
      target.centre = rect.center();
      // The local frame has its origin at the item's centre, before rotation: a 100 x 60 item
      // becomes (-50, -30, 100, 60).
      target.local = QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height());
      target.source = source;
      target.angle = angle;
      target.outline = item_outline_path(item, rect, angle);
      target.source_pixmap = pixmap_from_preview_image(item.reserved_image_a);
      target.effect_pixmap =
          preview_image_is_valid(item.reserved_image_b) ? pixmap_from_preview_image(item.reserved_image_b) : thumb;
    }
  }
  return target;
}

namespace {

// The item's shape in widget coordinates; without an outline its whole rectangle counts. The
// mapping must stay equal to target_transform, or the clip and the drawn raster would part.
QPainterPath target_clip_path(const PreviewCanvas::StrokeTarget& t) {
  QPainterPath local = t.outline;
  if (local.isEmpty()) local.addRect(t.local);
  QTransform m;
  m.translate(t.centre.x(), t.centre.y());
  if (std::abs(t.angle) > 1e-6) m.rotate(t.angle);
  return m.map(local);
}

QTransform target_transform(const PreviewCanvas::StrokeTarget& t) {
  QTransform m;
  // QTransform applies the operation added last first, so the item turns about its own centre and
  // is then moved into place.
  m.translate(t.centre.x(), t.centre.y());
  if (std::abs(t.angle) > 1e-6) m.rotate(t.angle);
  return m;
}

}  // namespace

// Previews the result on the item under the segment's midpoint: remove shows the background, erase
// the background with the effect raster over it, keep the source raster. A segment across two
// items changes only the one under its middle. False tells the caller to draw a plain line.
bool PreviewCanvas::paint_stroke_effect(QPainter& p, const QPointF& from, const QPointF& to, double pen_width,
                                        const QRect& dirty) {
  const StrokeTarget target = stroke_target_at((from + to) / 2);
  if (!target.found) return false;
  const QPainterPath segment = stroke_segment_path(from, to, pen_width);
  const auto fill_background = [&] {
    p.save();
    p.setClipPath(target_clip_path(target), Qt::IntersectClip);
    p.setClipPath(segment, Qt::IntersectClip);
    p.setClipRect(dirty, Qt::IntersectClip);
    fill_preview_background(p, dirty, false);
    p.restore();
  };
  if (brush_mode_ == "remove") {
    fill_background();
    return true;
  }
  const QTransform m = target_transform(target);
  bool invertible = false;
  const QTransform inverse = m.inverted(&invertible);
  if (!invertible) return false;
  if (brush_mode_ == "erase") {
    fill_background();
    if (!target.effect_pixmap.isNull()) {
      p.save();
      p.setTransform(m);
      // Once the transform is set, clip paths are read in the item's local frame, so the
      // widget-space segment has to be mapped back through the inverse.
      p.setClipPath(inverse.map(segment), Qt::IntersectClip);
      if (!target.outline.isEmpty()) p.setClipPath(target.outline, Qt::IntersectClip);
      // Blending is needed here: the caller's Source mode would let transparent pixels of the
      // raster wipe out the background just filled.
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.drawPixmap(target.local, target.effect_pixmap, target.source);
      p.restore();
    }
    return true;
  }
  if (brush_mode_ == "keep" && !target.source_pixmap.isNull()) {
    p.save();
    p.setTransform(m);
    p.setClipPath(inverse.map(segment), Qt::IntersectClip);
    if (!target.outline.isEmpty()) p.setClipPath(target.outline, Qt::IntersectClip);
    p.drawPixmap(target.local, target.source_pixmap, target.source);
    p.restore();
    return true;
  }
  return false;
}

// Looks up its target at the same midpoint as paint_stroke_effect, so marks and effect land on the
// same item. Erase clears the marks along the segment, and the colour passed to fillPath then has
// no influence.
void PreviewCanvas::paint_hint_marks(const QPointF& from, const QPointF& to, double pen_width, const QRect& dirty) {
  if (hint_marks_overlay_.isNull()) return;
  const StrokeTarget target = stroke_target_at((from + to) / 2);
  if (!target.found) return;
  QPainter p(&hint_marks_overlay_);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setClipRect(dirty);
  p.setClipPath(target_clip_path(target), Qt::IntersectClip);
  p.setCompositionMode(brush_mode_ == "erase" ? QPainter::CompositionMode_Clear : QPainter::CompositionMode_Source);
  p.fillPath(stroke_segment_path(from, to, pen_width), brush_color());
}

}  // namespace qor::qtui
