// The canvas's coordinate model: sheet extents, the grid of sheets, item
// rectangles and the rotated item geometry shared by painting, hit tests and
// the brush.
#include "gui/qtui/preview/preview_canvas.h"
#include "core/numbers.h"
#include "gui/qtui/preview/preview_fit_area.h"

#include <QColor>
#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace qor::qtui {
namespace {

// Turns sheets measured in inches into pixel rectangles within a given area. compute_sheet_extents
// finds one scale for the sheets together, layout_sheet_grid places a cell per sheet with it, and
// preview_fit_area runs a trial layout to choose the area itself. The item functions then work
// from a cell's scale, and put rotated content into a frame centred on zero, where points and
// outlines can be compared without rotation. Nothing is stored between calls, so equal input gives
// equal geometry.
bool sheet_has_raster_size(const PreviewSheet& s) {
  return s.raster_authoritative && s.raster_width_px > 0 && s.raster_height_px > 0;
}

}  // namespace

// The scale fits the widest sheet across and the tallest one down: a 920 x 600 area with one 23 x
// 10 inch sheet gives min(40, 60) = 40 pixels per inch. The reference width never falls below 23,
// so a narrow sheet looks narrow and is not blown up to fill the canvas.
SheetExtents compute_sheet_extents(const QRect& r, const std::vector<PreviewSheet>& sheets, bool raster_aspect) {
  SheetExtents e;
  double reference = 23.0;
  for (const auto& s : sheets)
    if (s.width_in > reference) reference = s.width_in;  // NaN never compares larger
  // Catches an infinite width, which does win the comparison above.
  if (!positive_finite(reference)) reference = 23.0;
  e.reference_width_in = reference;
  double tallest = 1.0;
  for (const auto& s : sheets) {
    const double w = positive_finite(s.width_in) ? s.width_in : reference;
    double l = positive_finite(s.height_in) ? s.height_in : 1.0;
    // The raster's proportions replace the declared height: a sheet 22 inches wide with a 2200 x
    // 3300 raster counts as 33 inches long. layout_sheet_grid repeats this rule, and the two must
    // agree or the cells will not match the scale.
    if (sheet_has_raster_size(s) && raster_aspect) l = w * s.raster_height_px / s.raster_width_px;
    tallest = std::max(tallest, l);
  }
  e.tallest_length_in = tallest;
  const double s = std::min(std::max(1, r.width()) / reference, std::max(1, r.height()) / tallest);
  e.fit_scale = positive_finite(s) ? s : 1.0;
  return e;
}

// Lays the sheets out on the whole canvas first and looks at the highest cell. Only if that starts
// above the contents margin is the smaller area used, so sheets that already clear the margin are
// not shrunk.
QRect preview_fit_area(const QRect& whole, const QRect& contents, const std::vector<PreviewSheet>& sheets,
                       bool raster_aspect) {
  if (contents == whole || sheets.empty()) return whole;
  double top = whole.bottom();
  for (const SheetCell& cell : layout_sheet_grid(whole, sheets, raster_aspect).cells) top = std::min(top, cell.rect.top());
  return top >= contents.top() ? whole : contents;
}

// Fills rows from left to right and centres the grid in the area. The scale is fitted for a single
// sheet, so several rows may run past the bottom; the top margin then stops at 0 and the first row
// stays in reach.
SheetGrid layout_sheet_grid(const QRect& r, const std::vector<PreviewSheet>& sheets, bool raster_aspect) {
  SheetGrid g;
  g.extents = compute_sheet_extents(r, sheets, raster_aspect);
  const double s = g.extents.fit_scale;
  const double reference = g.extents.reference_width_in;
  const int n = static_cast<int>(sheets.size());
  const int wr = std::max(1, r.width());
  // The 140-pixel minimum widens the column, not the sheet, which keeps its scale and is centred
  // in the column.
  g.cell_width = std::max(140, static_cast<int>(std::ceil(s * reference)));
  const int pitch = g.cell_width + 14;
  // The last column needs no gap after it, hence the added 14: with 300-pixel cells and a width of
  // 614, (614 + 14) / 314 gives 2 columns.
  g.columns = std::max(1, (wr + 14) / pitch);
  // Uses the columns really filled, so two sheets in a grid with room for five are still centred.
  const int mx = std::max(0, (wr - std::min(n, g.columns) * pitch + 14) / 2);
  g.rows = std::max(1, (n + g.columns - 1) / g.columns);
  const long nominal = std::max(1L, std::lround(s * g.extents.tallest_length_in));
  const long my = std::max(0L, (r.height() - 14L * std::max(0, g.rows - 1) - g.rows * nominal) / 2);
  const double x0 = r.left() + mx;
  double x = x0;
  double y = r.top() + static_cast<double>(my);
  int c = 0;
  double m = 0.0;
  g.cells.reserve(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto& sh = sheets[i];
    const double w = positive_finite(sh.width_in) ? sh.width_in : reference;
    double l = positive_finite(sh.height_in) ? sh.height_in : 1.0;
    if (sheet_has_raster_size(sh) && raster_aspect) l = w * sh.raster_height_px / sh.raster_width_px;
    // The first term matters only for a sheet wider than the reference, which can happen after the
    // reference was reset to 23.
    const double k = std::min(g.cell_width / w, s);
    const long pw = std::max(1L, std::lround(k * w));
    const long ph = std::max(1L, std::lround(k * l));
    if (c >= g.columns) {
      c = 0;
      x = x0;
      // A row is as high as its tallest sheet, so rows of short sheets close up.
      y = y + m + 14;
      m = 0.0;
    }
    SheetCell cell;
    cell.index = i;
    cell.scale = k;
    cell.rect = QRectF(x + static_cast<double>((g.cell_width - pw) / 2), y, static_cast<double>(pw),
                       static_cast<double>(ph));
    g.cells.push_back(cell);
    x += pitch;
    m = std::max(m, static_cast<double>(ph));
    ++c;
  }
  return g;
}

// The minimum of 0.5 keeps tiny items from getting an empty rectangle; item_frame treats 0.5 or
// less as too small to hit.
QRectF item_layout_rect(const SheetCell& cell, const PreviewSheetItem& item) {
  const double k = cell.scale;
  return {cell.rect.left() + k * item.x_in, cell.rect.top() + k * item.y_in, std::max(0.5, k * item.width_in),
          std::max(0.5, k * item.height_in)};
}

// Brings an angle into the range from 0 up to but not including 360: -90 becomes 270. A tiny
// negative angle would end just below 360, so it is snapped to 0.
double normalize_preview_angle_degrees(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  double a = std::fmod(degrees, 360.0);
  if (a < 0.0) a += 360.0;
  if (std::abs(a - 360.0) <= 1e-6) a = 0.0;
  return a;
}

// The rotated flag means a quarter turn only when no explicit angle is given; an angle of 45 wins
// over the flag.
double item_rotation_degrees(const PreviewSheetItem& item) {
  const double a = normalize_preview_angle_degrees(item.rotation_degrees);
  if (std::abs(a) <= 1e-6 && item.rotated) return 90.0;
  return a;
}

// A crop is cut to the thumbnail's bounds: x 90 with width 20 on a 100-pixel-wide thumbnail leaves
// 10 pixels. If nothing useful remains, the whole thumbnail is used.
QRectF item_source_rect(const QPixmap& thumbnail, const PreviewSheetItem& item) {
  const QRectF whole(0, 0, thumbnail.width(), thumbnail.height());
  if (item.thumbnail_crop_w_px > 0 && item.thumbnail_crop_h_px > 0) {
    const QRectF crop = QRectF(item.thumbnail_crop_x_px, item.thumbnail_crop_y_px, item.thumbnail_crop_w_px,
                               item.thumbnail_crop_h_px)
                            .intersected(whole);
    if (crop.width() > 0.5 && crop.height() > 0.5) return crop;
  }
  return whole;
}

// Gives the size of the content before rotation, such that its bounding box after rotation fits
// into rect. At 0 and 180 degrees that is rect itself.
QSizeF rotated_item_content_size(const PreviewSheetItem& item, const QRectF& rect, const QRectF& source,
                                 double angle) {
  const bool quarter = std::abs(angle - 90.0) <= 1e-6 || std::abs(angle - 270.0) <= 1e-6;
  const bool half = std::abs(angle) <= 1e-6 || std::abs(angle - 180.0) <= 1e-6;
  if (half) return rect.size();
  double aspect = 0.0;
  if (item.content_width_in > 0 && item.content_height_in > 0) {
    aspect = item.content_width_in / item.content_height_in;
  } else if (source.width() > 0.5 && source.height() > 0.5) {
    aspect = source.width() / source.height();
  } else {
    // With no other source for the aspect it is taken from rect, turned over for a quarter turn
    // because width and height have changed places there.
    aspect = quarter ? rect.height() / rect.width() : rect.width() / rect.height();
  }
  if (!positive_finite(aspect)) aspect = 1.0;
  const double rad = angle * M_PI / 180.0;
  const double c = std::abs(std::cos(rad));
  const double s = std::abs(std::sin(rad));
  // Content of height h and width h * aspect has a rotated box of h * (c * aspect + s) by h * (s *
  // aspect + c). For a 100 x 200 rect, 90 degrees and aspect 2, h is min(100 / 1, 200 / 2) = 100
  // and w is 200.
  const double h = std::max(0.5, std::min(rect.width() / (c * aspect + s), rect.height() / (s * aspect + c)));
  const double w = std::max(0.5, h * aspect);
  return {w, h};
}

// Builds the outline in the frame item_frame uses for its local point: centred on zero, with the
// rotation taken out. An empty path means there is no usable outline, which callers must not read
// as "nothing is inside".
QPainterPath item_outline_path(const PreviewSheetItem& item, const QRectF& rect, double angle) {
  QPainterPath path;
  if (item.outline.empty() || rect.width() <= 0.5 || rect.height() <= 0.5 || !(item.width_in > 0) ||
      !(item.height_in > 0))
    return path;
  // Overlapping rings that run the same way stay filled; the default odd-even rule would cut a
  // hole where they overlap.
  path.setFillRule(Qt::WindingFill);
  QTransform rotate;
  if (std::abs(angle) > 1e-6) rotate.rotate(-angle);
  const double sx = rect.width() / item.width_in;
  const double sy = rect.height() / item.height_in;
  for (const auto& ring : item.outline) {
    if (ring.size() < 3) continue;
    QPolygonF polygon;
    polygon.reserve(static_cast<int>(ring.size()));
    // Ring points are in sheet inches, so the item's origin is subtracted first. With x_in 2,
    // width_in 4 and a rect 100 wide, the point x = 3 becomes 25 * 1 - 50 = -25.
    for (const auto& [px, py] : ring)
      polygon << rotate.map(QPointF(sx * (px - item.x_in) - rect.width() / 2, sy * (py - item.y_in) - rect.height() / 2));
    polygon << polygon.front();
    path.addPolygon(polygon);
    path.closeSubpath();
  }
  return path;
}

// Round caps let consecutive segments of a stroke meet without notches at the bends. Widths below
// 1 are raised to 1.
QPainterPath stroke_segment_path(const QPointF& from, const QPointF& to, double width) {
  QPainterPath line(from);
  line.lineTo(to);
  QPainterPathStroker stroker;
  stroker.setWidth(std::max(1.0, width));
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(line);
}

// Packs the colour as 0xRRGGBB and drops the alpha: 255, 128, 0 becomes 0xFF8000.
int rgb_from_color(const QColor& color) {
  const int r = std::clamp(color.red(), 0, 255);
  const int g = std::clamp(color.green(), 0, 255);
  const int b = std::clamp(color.blue(), 0, 255);
  return (r << 16) | (g << 8) | b;
}

// The mask keeps the low 24 bits and the padding keeps six digits, so 255 gives "#0000FF" and -1
// gives "#FFFFFF".
QString color_hex_text(int rgb) {
  return "#" + QString("%1").arg(static_cast<unsigned>(rgb) & 0xFFFFFFu, 6, 16, QChar('0')).toUpper();
}

}  // namespace qor::qtui
