// Construction, the small setters and the painting of the canvas, and the
// busy spinner of the preview panel.
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/qtui/preview/preview_fit_area.h"

#include "gui/qtui/shared/qt_telemetry.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qor::qtui {
namespace {

// Painted over the whole widget first, so it shows wherever no sheet lies.
const QColor kCanvasFill(20, 23, 28);
// The two checkerboard tones; a cell whose row and column numbers add up to an even number is
// light.
const QColor kCheckLight(224, 229, 233);
const QColor kCheckDark(198, 205, 211);
const QColor kFrame(83, 149, 222);

}  // namespace

// The number given to each cache is its total cost limit. For sheet_raster_cache_ the unit is KiB,
// because paintEvent subtracts pixmap_cost_kib values from that limit: 131072 is 128 MiB, which
// two 4096 by 4096 rasters at four bytes a pixel would fill.
PreviewCanvas::PreviewCanvas(QWidget* parent)
    : QWidget(parent),
      source_cache_(65536),
      thumbnail_cache_(32768),
      sheet_raster_cache_(131072),
      hint_overlay_cache_(32768),
      sheet_alpha_cache_(2048) {
  setObjectName("previewCanvas");
  setMinimumSize(420, 360);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // paintEvent covers the full rectangle itself, so a background fill by Qt would only be painted
  // over.
  setAutoFillBackground(false);
  // Without tracking, Qt sends move events only while a button is held, and the brush cursor could
  // not follow a hovering pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::OpenHandCursor);
  // Single shot means one flush per start; starting the timer again while it runs begins the 140
  // ms wait anew.
  stroke_flush_timer_.setSingleShot(true);
  stroke_flush_timer_.setInterval(140);
  connect(&stroke_flush_timer_, &QTimer::timeout, this, [this] { flush_hint_stroke(false, true); });
}

PreviewCanvas::~PreviewCanvas() = default;

void PreviewCanvas::set_callbacks(ColorPicked color_picked, HintPoint hint_point, HintStroke hint_stroke,
                                  BrushSizeChanged brush_size_changed, ContextMenu context_menu) {
  color_picked_ = std::move(color_picked);
  hint_point_ = std::move(hint_point);
  hint_stroke_ = std::move(hint_stroke);
  brush_size_changed_ = std::move(brush_size_changed);
  context_menu_ = std::move(context_menu);
}

// Any kind other than "solid" is taken as the checkerboard, so an unknown name never reaches
// background_mode_.
void PreviewCanvas::set_background(const std::string& kind, int rgb) {
  const std::string mode = kind == "solid" ? "solid" : "checkerboard";
  // Bits above the low 24 are dropped, so 0x1FF8800 is stored as 0xFF8800. For the checkerboard
  // rgb is ignored and the last solid colour stays stored, which also keeps a differing rgb from
  // causing a repaint.
  const int colour = mode == "solid" ? (rgb & 0xFFFFFF) : background_rgb_;
  if (mode == background_mode_ && colour == background_rgb_) return;
  background_mode_ = mode;
  background_rgb_ = colour;
  update();
}

// Only a real change schedules a repaint, so callers may repeat the same state freely. An empty
// text is allowed: the badge then shows its default wording.
void PreviewCanvas::set_busy(bool busy, const std::string& text) {
  if (busy == busy_ && text == busy_text_) return;
  busy_ = busy;
  busy_text_ = text;
  update();
}

void PreviewCanvas::set_preparing_text(const QString& text) {
  if (text == preparing_text_) return;
  preparing_text_ = text;
  update();
}

void PreviewCanvas::set_show_hint_marks(bool show) {
  if (show == show_hint_marks_) return;
  show_hint_marks_ = show;
  update();
}

// Arming takes the keyboard focus so that key presses reach the canvas; disarming leaves the focus
// where it is.
void PreviewCanvas::set_eyedropper_armed(bool armed) {
  eyedropper_armed_ = armed;
  if (armed) setFocus(Qt::OtherFocusReason);
  update_cursor();
}

// In fit mode the zoom and pan of a default ViewTransform stand, while zoom_ and the pan members
// keep their values unused. The centre is that of an integer QRect and so falls on a whole pixel:
// for a width of 420 it is x = 209.
ViewTransform PreviewCanvas::view_transform() const {
  ViewTransform v;
  v.centre = QPointF(rect().center());
  if (!fit_) {
    v.zoom = zoom_;
    v.pan = QPointF(pan_x_, pan_y_);
  }
  return v;
}

// Sheets are laid out inside the contents rectangle: the window keeps its
// top margin free for the tool bar that floats over the canvas.
SheetGrid PreviewCanvas::sheet_grid() const {
  // Computed anew on each call, so the grid follows a resize or a change of sheets without any
  // invalidation.
  return layout_sheet_grid(preview_fit_area(rect(), contentsRect(), sheets_, raster_aspect_), sheets_, raster_aspect_);
}

void PreviewCanvas::fill_preview_background(QPainter& p, const QRectF& r, bool from_corner) const {
  if (background_mode_ == "solid") {
    // fromRgb ignores the alpha byte, so the stored 24-bit colour comes out opaque.
    p.fillRect(r, QColor::fromRgb(static_cast<QRgb>(background_rgb_)));
    return;
  }
  // Sheets count their cells from their own corner; the brush's live
  // background counts them from the widget's origin so strokes line up.
  p.save();
  // Cells are drawn as full 12-pixel squares and the last row and column may overshoot r.
  // Intersecting keeps the caller's own clip, such as an item's outline, in force.
  p.setClipRect(r, Qt::IntersectClip);
  // Without from_corner the start is rounded down to a multiple of 12: a left edge of 30 starts at
  // 24 with column 2, so neighbouring or overlapping rectangles share one pattern.
  const double ox = from_corner ? r.left() : std::floor(r.left() / 12.0) * 12.0;
  const double oy = from_corner ? r.top() : std::floor(r.top() / 12.0) * 12.0;
  const long first_i = from_corner ? 0 : std::lround(oy / 12.0);
  const long first_j = from_corner ? 0 : std::lround(ox / 12.0);
  long i = first_i;
  for (double y = oy; y < r.bottom(); y += 12.0, ++i) {
    // Cell numbers can be negative left of or above the origin, where % yields a negative
    // remainder. Adding 2 and taking % again mends that: a sum of -3 gives -1, then 1, a dark
    // cell.
    long j = first_j;
    for (double x = ox; x < r.right(); x += 12.0, ++j)
      p.fillRect(QRectF(x, y, 12.0, 12.0), ((((i + j) % 2) + 2) % 2 == 0) ? kCheckLight : kCheckDark);
  }
  p.restore();
}

// Draws one item around its own centre: the painter is moved to the middle of rect and rotated,
// and from then on the placeholder, image, hint mask and frame all use the same centred rectangle
// `local`.
void PreviewCanvas::draw_sheet_item(QPainter& p, const PreviewSheetItem& item, const QRectF& rect, bool frames) {
  // An item of half a pixel or less on either side is skipped before its thumbnail is looked up.
  if (rect.width() <= 0.5 || rect.height() <= 0.5) return;
  const QPixmap thumb = item_thumbnail_pixmap(item, frames);
  const QRectF source = item_source_rect(thumb, item);
  const double angle = item_rotation_degrees(item);
  const bool rotated = std::abs(angle) > 1e-6;
  // The painter's rotation is applied to `local`, so a rotated item needs the size of its content
  // before rotation; without a rotation the item rectangle is that size.
  const QSizeF size = rotated ? rotated_item_content_size(item, rect, source, angle) : rect.size();
  const QRectF local(-size.width() / 2, -size.height() / 2, size.width(), size.height());
  p.save();
  p.translate(rect.center());
  if (rotated) p.rotate(angle);
  // The outline maps sheet inches through the item rectangle, so that the
  // clip and the drawn rectangle are one frame.
  const QPainterPath clip = item_outline_path(item, rect, angle);
  // Set after the translation and rotation, so the path is read in the item's own coordinates. An
  // empty path means no clip at all.
  if (!clip.isEmpty()) p.setClipPath(clip, Qt::IntersectClip);
  if (thumb.isNull()) {
    p.fillRect(local, QColor(33, 40, 47));
    p.setPen(QColor(115, 130, 145));
    p.drawText(local.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(item.title));
  } else {
    // Enlarging on either axis turns smoothing off, so source pixels stay sharp; pure shrinking
    // keeps it. A 100 by 80 source drawn at 150 by 60 counts as enlarged because of its width.
    const bool upscale = local.width() > source.width() || local.height() > source.height();
    const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
    if (upscale) p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // A transparent design shows the preview background behind it, as a
    // transparent sheet raster does: black ink on the dark sheet would vanish.
    if (thumb.hasAlphaChannel()) fill_preview_background(p, local, true);
    p.drawPixmap(local, thumb, source);
    // Restored at once, so the hint mask below is sampled with the caller's setting and not with
    // that of the thumbnail.
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  }
  if (show_hint_marks_) {
    const QPixmap mask = hint_overlay_pixmap(item.background_hint_overlay_image, item.background_hint_overlay_signature);
    if (!mask.isNull()) p.drawPixmap(local, mask, QRectF(mask.rect()));
  }
  // Frames follow the sheet's item-frames flag; the canvas has no selection.
  if (frames) {
    // The outline clip would cut away parts of the frame. This switches off the clip of paintEvent
    // as well, until the restore below brings it back.
    p.setClipping(false);
    p.setPen(QColor(81, 151, 224, 170));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel line inside the item's rectangle.
    p.drawRect(local.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  p.restore();
}

// Label positions and sizes are in sheet inches: cell.scale turns them into layout units and
// view.map into widget pixels. Nothing done to the painter's font or pen here outlives the outer
// restore.
void PreviewCanvas::paint_sheet_labels(QPainter& p, const PreviewSheet& sheet, const SheetCell& cell,
                                       const ViewTransform& view) {
  const double k = cell.scale;
  // Written as !(k > 0) so that a NaN scale is turned away along with zero and negative ones.
  if (sheet.labels.empty() || !(k > 0)) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  for (const auto& label : sheet.labels) {
    const QRectF r = view.map(QRectF(cell.rect.left() + k * label.x_in, cell.rect.top() + k * label.y_in,
                                     std::max(0.5, k * label.width_in), std::max(0.5, k * label.height_in)));
    if (r.width() <= 1 || r.height() <= 1) continue;
    // Widget pixels per sheet inch, taken from the mapped rectangle so that the zoom is included:
    // a label 0.5 in tall that maps to 30 px gives 60. Logo height, gap and font size are all
    // derived from it.
    const double a = label.height_in > 0 ? std::max(0.01, r.height() / label.height_in) : k;
    QRectF text_rect = r;
    if (label.has_logo && !label.logo_path.empty()) {
      const QPixmap logo = source_pixmap(label.logo_path);
      if (!logo.isNull()) {
        const double h = std::min(std::max(1.0, a * label.logo_height_in), r.height());
        // The logo keeps its proportions within the label's width and the height h: a 200 by 100
        // logo in a space of 90 by 30 becomes 60 by 30.
        const QSizeF fitted = QSizeF(logo.size()).scaled(QSizeF(r.width(), h), Qt::KeepAspectRatio);
        const QRectF logo_rect(r.left(), r.top() + (r.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        p.drawPixmap(logo_rect, logo, QRectF(logo.rect()));
        // Text starts after the logo with a gap of half the font height, but at least 2 px.
        text_rect.setLeft(logo_rect.right() + std::max(2.0, a * label.font_height_in / 2));
      }
    }
    if (label.text.empty() || text_rect.width() <= 1) continue;
    QFont font = p.font();
    if (!label.font_family.empty()) font.setFamily(QString::fromStdString(label.font_family));
    font.setWeight(label.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(label.italic);
    font.setUnderline(label.underline);
    // Set in pixels and not points, so the text scales with the sheet whatever the screen's DPI:
    // 0.25 in at 60 px per inch is 15 px. Qt rejects a pixel size of zero, hence the floor of 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(a * std::max(label.font_height_in, 0.01)))));
    p.setFont(font);
    p.setPen(QColor::fromRgb(static_cast<QRgb>(label.color_rgb & 0xFFFFFF)));
    p.save();
    // The inner save and restore confine this clip to one label; otherwise the clips would
    // intersect and hide the labels after it.
    p.setClipRect(text_rect, Qt::IntersectClip);
    p.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(label.text));
    p.restore();
  }
  p.restore();
}

// The image is in widget pixels and is copied one to one, never scaled. Only the part both
// rectangles share is drawn: an 800 by 600 image on a 640 by 700 widget shows 640 by 600.
void PreviewCanvas::draw_overlay_image(QPainter& p, const QRect& widget_rect, const QImage& image) const {
  if (image.isNull()) return;
  const QRect part = image.rect().intersected(widget_rect);
  if (part.isEmpty()) return;
  p.save();
  p.setClipRect(part);
  p.drawImage(part.topLeft(), image, part);
  p.restore();
}

void PreviewCanvas::paint_brush_cursor(QPainter& p, const QRect& r) const {
  if (!hint_brush_active() || !brush_hover_ || !r.contains(hover_point_.toPoint())) return;
  QColor colour(210, 220, 230, 230);
  if (brush_mode_ == "keep" || brush_mode_ == "keep_fill") colour = QColor(43, 214, 146, 235);
  if (brush_mode_ == "remove" || brush_mode_ == "remove_fill") colour = QColor(255, 92, 92, 235);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setClipRect(r);
  // Fill modes get a dashed cross of fixed size, since a fill has no radius to show; the other
  // modes get a solid circle of the brush's radius.
  QPen pen(colour, 2, hint_fill_mode() ? Qt::DashLine : Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  pen.setCosmetic(true);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (hint_fill_mode()) {
    p.drawLine(hover_point_ - QPointF(8, 0), hover_point_ + QPointF(8, 0));
    p.drawLine(hover_point_ - QPointF(0, 8), hover_point_ + QPointF(0, 8));
  } else {
    const double radius = brush_radius_px(brush_scale_);
    p.drawEllipse(hover_point_, radius, radius);
  }
  p.restore();
}

// Drawn last and centred in the widget, so it stays in place and at 260 by 54 px whatever the zoom
// and pan.
void PreviewCanvas::paint_recalculating_badge(QPainter& p, const QRect& r) const {
  if (!busy_) return;
  const QString text = busy_text_.empty() ? tr("Recalculating nest...") : QString::fromStdString(busy_text_);
  const QPoint c = r.center();
  const QRectF badge(c.x() - 130, c.y() - 27, 260, 54);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(72, 147, 235), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  p.setBrush(QColor(13, 18, 24, 218));
  p.drawRoundedRect(badge, 6, 6);
  p.setPen(QColor(166, 205, 255));
  p.drawText(badge.adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
  p.restore();
}

// Paints of 24 ms or less are not logged, so telemetry holds only slow ones.
void PreviewCanvas::report_paint_time(qint64 ms, std::size_t items) const {
  if (ms <= 24) return;
  append_qt_telemetry_line("event=preview_canvas_paint ms=" + std::to_string(ms) +
                           " sheets=" + std::to_string(sheets_.size()) + " items=" + std::to_string(items) +
                           " busy=" + (busy_ ? "1" : "0"));
}

// Per sheet: background under a transparent raster, the raster with its hint
// mask (or the placed items), contours, labels, the frame; then the two brush
// overlays, the brush cursor and the busy badge over everything.
void PreviewCanvas::paintEvent(QPaintEvent*) {
  QElapsedTimer timer;
  timer.start();
  std::size_t items = 0;
  for (const auto& s : sheets_) items += s.items.size();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRect r = rect();
  p.fillRect(r, kCanvasFill);
  // Too small to lay out sheets: only the fill is painted, without badge or timing report.
  if (r.width() <= 20 || r.height() <= 20) return;
  if (sheets_.empty()) {
    if (!placeholder_.empty()) {
      p.setPen(QColor(142, 164, 184));
      p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(placeholder_));
    }
    paint_recalculating_badge(p, r);
    report_paint_time(timer.elapsed(), items);
    return;
  }
  // This clip covers the sheets alone; the overlays and the brush cursor after the restore set
  // their own.
  p.save();
  p.setClipRect(r);
  const SheetGrid grid = sheet_grid();
  const ViewTransform view = view_transform();
  long long budget = sheet_raster_cache_.maxCost();
  for (const SheetCell& cell : grid.cells) {
    const PreviewSheet& sheet = sheets_[cell.index];
    // Rounded outwards to whole pixels, so 10.3 to 50.2 becomes 10 to 51. Background, raster, mask
    // and frame all use s and so share the same edges.
    const QRect s = view.map(cell.rect).toAlignedRect();
    // A raster is drawn from its cached pixmap while this paint's share of
    // the cache lasts; past it (or above the cache's size) straight from its
    // words, so that no paint evicts a pixmap it has just drawn and a huge
    // raster is never copied on every pan step.
    const QImage words = preview_image_view(sheet.raster_image);
    QPixmap raster;
    if (!words.isNull()) {
      const long long cost = pixmap_cost_kib(words.width(), words.height(), 32);
      // A hit also spends budget, because the pixmaps of one paint must fit in the cache together.
      // With three uncached rasters of cost 60000, the first two are built, 11072 is left and the
      // third is drawn from its words. The pixmap is copied, which shares its pixels, so a later
      // eviction cannot invalidate it.
      if (const QPixmap* hit = sheet_raster_cache_.object(sheet_raster_key(sheet))) {
        raster = *hit;
        budget -= cost;
      } else if (cost <= budget) {
        raster = sheet_raster_pixmap(sheet);
        budget -= cost;
      }
    }
    if (!words.isNull() && sheet_has_transparency(sheet)) fill_preview_background(p, s, true);
    if (!words.isNull()) {
      const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
      // Raster pixels stay sharp at any zoom. The hint mask is drawn before the setting is
      // restored, so it is sampled like the raster beneath it.
      p.setRenderHint(QPainter::SmoothPixmapTransform, false);
      if (!raster.isNull())
        p.drawPixmap(s, raster, QRectF(raster.rect()));
      else
        p.drawImage(QRectF(s), words, QRectF(words.rect()));
      if (show_hint_marks_ && s.width() > 0.5 && s.height() > 0.5) {
        // A sheet keeps its hint mask in reserved_image, and reserved_c takes the place that the
        // overlay signature has for an item.
        const QPixmap mask = hint_overlay_pixmap(sheet.reserved_image, sheet.reserved_c);
        if (!mask.isNull()) p.drawPixmap(s, mask, QRectF(mask.rect()));
      }
      p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    } else if (sheet.raster_authoritative) {
      // Such a sheet is never drawn from its items: until its raster exists it shows the preparing
      // text.
      p.setPen(QColor(119, 172, 224));
      p.drawText(QRectF(s).adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                 preparing_text_);
    } else {
      for (const auto& item : sheet.items)
        draw_sheet_item(p, item, view.map(item_layout_rect(cell, item)), sheet.draw_item_frames);
    }
    // Contours go over a raster as well as over placed items, each item deciding by its own flag.
    if (cell.scale > 0) {
      for (const auto& item : sheet.items) {
        if (!item.show_debug_contours || item.outline.empty()) continue;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(81, 151, 224, 190), 0.65, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        for (const auto& ring : item.outline) {
          if (ring.size() < 2) continue;
          QPolygonF polygon;
          // Ring points are sheet inches from the cell's corner: with the cell at 40 and a scale
          // of 20, x = 1.5 lies at 70 before the view is applied. drawPolygon closes the ring
          // itself.
          for (const auto& [x, y] : ring)
            polygon << view.map(QPointF(cell.rect.left() + cell.scale * x, cell.rect.top() + cell.scale * y));
          p.drawPolygon(polygon);
        }
        p.restore();
      }
    }
    paint_sheet_labels(p, sheet, cell, view);
    p.setPen(kFrame);
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the given width and height, so both are reduced
    // to keep the frame within s.
    p.drawRect(s.adjusted(0, 0, -1, -1));
  }
  p.restore();
  // The stroke overlay is drawn even while hint marks are hidden; only the marks overlay obeys the
  // switch.
  draw_overlay_image(p, r, stroke_overlay_);
  if (show_hint_marks_) draw_overlay_image(p, r, hint_marks_overlay_);
  paint_brush_cursor(p, r);
  paint_recalculating_badge(p, r);
  report_paint_time(timer.elapsed(), items);
}

// Twelve phases of 70 ms make one turn in 840 ms. The timer runs from construction on, with no
// start call needed.
SpinnerLabel::SpinnerLabel(QWidget* parent) : QLabel(parent) {
  setFixedSize(14, 14);
  timer_.setInterval(70);
  connect(&timer_, &QTimer::timeout, this, [this] { set_phase(phase_ + 1); });
  timer_.start();
}

void SpinnerLabel::set_phase(int phase) {
  // Wraps in both directions, so -1 becomes 11 and spoke_alpha can rely on 0 to 11.
  phase_ = ((phase % 12) + 12) % 12;
  update();
}

// The spoke at phase_ gets 230 and each following one 16 less than 231 allows: 215 for the next,
// down to 55 for the eleventh.
int SpinnerLabel::spoke_alpha(int spoke) const { return std::min(230, 231 - ((spoke - phase_ + 12) % 12) * 16); }

void SpinnerLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int i = 0; i < 12; ++i) {
    p.setPen(QPen(QColor(81, 151, 224, spoke_alpha(i)), 1.55, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    const double a = i * 2 * std::numbers::pi / 12;
    const double cx = width() / 2.0;
    const double cy = height() / 2.0;
    // Spokes end 4.9 px from the centre; with half the pen's width they reach about 5.7, inside
    // the 14 px square.
    p.drawLine(QPointF(cx + 2.6 * std::cos(a), cy + 2.6 * std::sin(a)),
               QPointF(cx + 4.9 * std::cos(a), cy + 4.9 * std::sin(a)));
  }
}

}  // namespace qor::qtui
