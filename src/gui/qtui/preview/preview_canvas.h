#pragma once

// The preview canvas in the middle of the main window: the sheets of the
// selected file, nest or RIP output side by side at one physical scale, with
// zoom and pan, the eyedropper, the background-hint brush and a busy badge.
// The canvas holds no engine state: the window hands it sheets and small
// settings, and the canvas answers through five callbacks.
//
// Reading of the preview records (nesting/vector/preview_image.h):
//   sheet raster flag `raster_authoritative`, item-frames flag
//   `draw_item_frames`, focus region `source_anchor_mapping` with the
//   `source_crop_*_norm` rectangle, anchor key `source_anchor_key`; the sheet's
//   hint mask is `reserved_image` stamped by `reserved_c`.
//   Item: surface raster `thumbnail_image` (its shared words with the
//   thumbnail pixel size are the plain thumbnail), hint mask
//   `background_hint_overlay_image` stamped by
//   `background_hint_overlay_signature`, source raster `reserved_image_a`,
//   effect raster `reserved_image_b`, show-contour flag `show_debug_contours`,
//   outline polygons `outline`.

#include "nesting/vector/preview_image.h"

#include <QCache>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace qor::qtui {

struct SheetExtents {
  double reference_width_in = 23.0;
  double tallest_length_in = 1.0;
  double fit_scale = 1.0;  // widget pixels per inch
};

// One sheet's place in the grid, in unzoomed layout pixels.
struct SheetCell {
  std::size_t index = 0;
  QRectF rect;             // left, top, pw, ph
  double scale = 0.0;      // k, layout pixels per inch of this sheet
};

struct SheetGrid {
  SheetExtents extents;
  int cell_width = 140;
  int columns = 1;
  int rows = 1;
  std::vector<SheetCell> cells;
};

// The one coordinate model: extents, the grid of cells and the view transform.
SheetExtents compute_sheet_extents(const QRect& widget_rect, const std::vector<PreviewSheet>& sheets,
                                   bool raster_aspect = true);
SheetGrid layout_sheet_grid(const QRect& widget_rect, const std::vector<PreviewSheet>& sheets,
                            bool raster_aspect = true);

struct ViewTransform {
  QPointF centre;
  double zoom = 1.0;
  QPointF pan;
  QPointF map(const QPointF& p) const { return (p - centre) * zoom + centre + pan; }
  QRectF map(const QRectF& r) const { return {map(r.topLeft()), r.size() * zoom}; }
};

QRectF item_layout_rect(const SheetCell& cell, const PreviewSheetItem& item);

double normalize_preview_angle_degrees(double degrees);
double item_rotation_degrees(const PreviewSheetItem& item);
QRectF item_source_rect(const QPixmap& thumbnail, const PreviewSheetItem& item);
QSizeF rotated_item_content_size(const PreviewSheetItem& item, const QRectF& item_rect, const QRectF& source_rect,
                                 double angle);
// The outline mapped through the item rectangle, in the item's local frame
// (centre at 0, rotated by -angle).
QPainterPath item_outline_path(const PreviewSheetItem& item, const QRectF& item_rect, double angle);
QPainterPath stroke_segment_path(const QPointF& from, const QPointF& to, double width);

int rgb_from_color(const QColor& color);
QString color_hex_text(int rgb);

// Signatures of a preview (64-bit FNV-1a from 0x14650fb0739d0383).
std::uint64_t preview_content_signature(const std::string& placeholder, const std::vector<PreviewSheet>& sheets);
std::uint64_t preview_layout_signature(const std::vector<PreviewSheet>& sheets);
std::uint64_t preview_geometry_signature(const std::vector<PreviewSheet>& sheets);
std::string canonical_preview_sheet_key(const std::string& sheet_id);

// A QImage over the words of a valid image with its stride, or a null image
// when the stride is not a multiple of 4, is below width x 4 or the words
// do not cover stride / 4 x height. Shares the words: copy before keeping.
QImage preview_image_view(const PreviewImage& image);
// An image file with its orientation applied, else a plain pixmap load; null
// for an empty path.
QPixmap load_pixmap(const QString& path);
QPixmap pixmap_from_pixels(const std::vector<std::uint32_t>& words, int width, int height);
QPixmap pixmap_from_preview_image(const PreviewImage& image);
// The words to show for a sheet's raster, or null.
const std::vector<std::uint32_t>* sheet_display_pixels(const PreviewSheet& sheet);

struct PreviewHit {
  bool found = false;
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;  // screen pixels per raster pixel
};

struct ColorSample {
  bool found = false;
  int rgb = 0;
};

ColorSample sample_pixmap_color(const QPixmap& pixmap, const QRectF& pixmap_rect, const QPointF& point);
// The pixel at (floor x, floor y) clamped into the image; found when alpha > 0.
ColorSample sample_image_color(const QImage& image, const QPointF& point);
// Cache cost in KiB of a pixmap of that size and depth: at least 1.
long long pixmap_cost_kib(int width, int height, int depth);

struct ViewAnchor {
  bool found = false;
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;
  std::string key;
  double relative_x = 0.5;
  double relative_y = 0.5;
};

class PreviewCanvas : public QWidget {
 public:
  struct HintStrokePoint {
    double x = 0.0;
    double y = 0.0;
  };

  struct StrokeTarget {
    bool found = false;
    QPointF centre;
    QRectF local;
    QRectF source;
    double angle = 0.0;
    QPainterPath outline;
    QPixmap source_pixmap;
    QPixmap effect_pixmap;
  };

  using ColorPicked = std::function<void(unsigned int rgb)>;
  using HintPoint = std::function<void(double x, double y, bool flag)>;
  using HintStroke =
      std::function<void(const std::string& mode, int size, const std::vector<HintStrokePoint>& points, bool final)>;
  using BrushSizeChanged = std::function<void(int size)>;
  using ContextMenu = std::function<void(const QPoint& global)>;

  explicit PreviewCanvas(QWidget* parent = nullptr);
  ~PreviewCanvas() override;

  // The beep of a failed gesture (the offscreen platform has no bell); an
  // empty hook restores QApplication::beep.
  static void set_beep_hook(std::function<void()> hook);

  void set_callbacks(ColorPicked color_picked, HintPoint hint_point, HintStroke hint_stroke,
                     BrushSizeChanged brush_size_changed, ContextMenu context_menu);

  // Content.
  void set_preview(std::string placeholder, std::vector<PreviewSheet> sheets, std::string context_key);
  const std::vector<PreviewSheet>& sheets() const { return sheets_; }
  std::uint64_t content_generation() const { return content_generation_; }
  QJsonObject cache_stats_json() const;
  // How often the transparency scan of a sheet raster has run.
  std::uint64_t transparency_scans() const { return transparency_scans_; }

  // Small setters of the window; each change repaints.
  void set_background(const std::string& kind, int rgb);
  void set_busy(bool busy, const std::string& text);
  // What a sheet whose raster is still being made shows.
  void set_preparing_text(const QString& text);
  const QString& preparing_text() const { return preparing_text_; }
  void set_show_hint_marks(bool show);
  bool show_hint_marks() const { return show_hint_marks_; }
  void set_hint_brush(const std::string& mode, int size, bool available);
  void set_eyedropper_armed(bool armed);
  bool eyedropper_armed() const { return eyedropper_armed_; }

  // View.
  void zoom_around_point(double factor, const QPointF& point);
  // The wheel's zoom step about the centre; false with no preview or no delta.
  bool wheel_zoom(QWheelEvent* event);
  void zoom_in();
  void zoom_out();
  void zoom_fit();
  double zoom() const { return zoom_; }
  QPointF pan() const { return {pan_x_, pan_y_}; }
  bool fit_mode() const { return fit_; }
  ViewTransform view_transform() const;
  SheetGrid sheet_grid() const;

  // Pointer geometry.
  PreviewHit hit_test(const QPointF& point);
  PreviewHit hit_test_item(const PreviewSheetItem& item, const QRectF& item_rect, const QPointF& point);
  ColorSample sample_color_at(const QPointF& point);
  ColorSample sample_item_color(const PreviewSheetItem& item, const QRectF& item_rect, const QPointF& point);
  ViewAnchor find_view_anchor(const std::vector<PreviewSheet>& sheets, const std::string& key, double rx,
                              double ry) const;
  ViewAnchor default_view_anchor(const std::vector<PreviewSheet>& sheets) const;

  // Brush.
  const std::string& brush_mode() const { return brush_mode_; }
  int brush_size() const { return brush_size_; }
  double brush_scale() const { return brush_scale_; }
  double brush_radius_px(double scale) const;
  bool hint_brush_active() const;
  bool hint_fill_mode() const;
  QColor brush_color() const;
  QRect brush_cursor_rect() const;
  void append_hint_point(double x, double y);
  void append_hint_segment(const QPointF& from_px, const QPointF& to_px, const HintStrokePoint& from,
                           const HintStrokePoint& to);
  void flush_hint_stroke(bool final, bool force);
  const std::vector<HintStrokePoint>& pending_stroke_points() const { return pending_; }
  StrokeTarget stroke_target_at(const QPointF& point);
  const QImage& stroke_overlay() const { return stroke_overlay_; }
  const QImage& hint_marks_overlay() const { return hint_marks_overlay_; }

  // Pixmaps and caches.
  QString sheet_raster_key(const PreviewSheet& sheet) const;
  QPixmap sheet_raster_pixmap(const PreviewSheet& sheet);
  QPixmap item_thumbnail_pixmap(const PreviewSheetItem& item, bool no_source_fallback);
  QPixmap source_pixmap(const std::string& path);
  // The one builder of hint-mask pixmaps, for sheets and items alike.
  QPixmap hint_overlay_pixmap(const PreviewImage& mask, std::uint64_t stamp);
  static QPixmap insert_pixmap_cache(QCache<QString, QPixmap>& cache, const QString& key, const QPixmap& pixmap);
  // Every cache's maximum cost at once (0 keeps nothing); for measuring what
  // the caches save.
  void set_cache_limits(int source, int thumbnail, int sheet_raster, int hint_overlay, int sheet_alpha);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Painting.
  bool sheet_has_transparency(const PreviewSheet& sheet);
  void fill_preview_background(QPainter& painter, const QRectF& rect, bool from_corner) const;
  void draw_sheet_item(QPainter& painter, const PreviewSheetItem& item, const QRectF& rect, bool frames);
  void paint_sheet_labels(QPainter& painter, const PreviewSheet& sheet, const SheetCell& cell,
                          const ViewTransform& view);
  void draw_overlay_image(QPainter& painter, const QRect& widget_rect, const QImage& image) const;
  void paint_brush_cursor(QPainter& painter, const QRect& rect) const;
  void paint_recalculating_badge(QPainter& painter, const QRect& rect) const;
  void report_paint_time(qint64 ms, std::size_t items) const;

  // Input.
  void update_cursor();
  void start_pan(const QPointF& pos, bool clear_stroke);
  // The stop of a pan or zoom that would push the sheets' top under the bar
  // over the top margin.
  void keep_top_below_bar();
  void beep() const;

  // Brush.
  void ensure_overlay_images();
  void clear_overlay_images();
  void reset_stroke();
  void brush_hover_move(const QPointF& pos);
  void brush_press(const QPointF& pos);
  void stroke_move(const QPointF& pos);
  void stroke_release(const QPointF& pos);
  bool stroke_step(const QPointF& pos, QRect* dirty);
  QRect paint_stroke_segment(const QPointF& from, const QPointF& to, double scale);
  QRect paint_fill_marker(const QPointF& point);
  bool paint_stroke_effect(QPainter& painter, const QPointF& from, const QPointF& to, double pen_width,
                           const QRect& dirty);
  void paint_hint_marks(const QPointF& from, const QPointF& to, double pen_width, const QRect& dirty);
  void change_brush_size(int delta);

  std::string placeholder_;
  std::vector<PreviewSheet> sheets_;
  bool busy_ = false;
  std::string busy_text_;
  QString preparing_text_ = QStringLiteral("Preview is preparing...");
  QCache<QString, QPixmap> source_cache_;
  QCache<QString, QPixmap> thumbnail_cache_;
  QCache<QString, QPixmap> sheet_raster_cache_;
  QCache<QString, QPixmap> hint_overlay_cache_;
  QCache<QString, bool> sheet_alpha_cache_;
  std::uint64_t content_generation_ = 0;
  std::uint64_t content_signature_ = 0;
  std::uint64_t layout_signature_ = 0;
  std::uint64_t geometry_signature_ = 0;
  std::string context_key_;
  double zoom_ = 1.0;
  double pan_x_ = 0.0;
  double pan_y_ = 0.0;
  bool fit_ = true;
  bool panning_ = false;
  bool eyedropper_armed_ = false;
  bool stroke_active_ = false;
  bool brush_hover_ = false;
  bool hints_available_ = false;
  bool pan_key_held_ = false;
  bool raster_aspect_ = true;
  bool show_hint_marks_ = true;
  std::string brush_mode_ = "off";
  int brush_size_ = 36;
  HintStrokePoint last_stroke_;
  double brush_scale_ = 1.0;
  std::string background_mode_ = "checkerboard";
  int background_rgb_ = 0x111820;
  QPointF pan_origin_;
  QPointF stroke_point_;
  QPointF hover_point_;
  QImage stroke_overlay_;
  QImage hint_marks_overlay_;
  std::vector<HintStrokePoint> pending_;
  QElapsedTimer stroke_clock_;
  QTimer stroke_flush_timer_;
  ColorPicked color_picked_;
  HintPoint hint_point_;
  HintStroke hint_stroke_;
  BrushSizeChanged brush_size_changed_;
  ContextMenu context_menu_;
  std::uint64_t transparency_scans_ = 0;
};

// The busy indicator of the preview panel: twelve fading spokes, 14 x 14.
class SpinnerLabel : public QLabel {
 public:
  explicit SpinnerLabel(QWidget* parent = nullptr);
  int phase() const { return phase_; }
  void set_phase(int phase);
  // Alpha of spoke i at the current phase.
  int spoke_alpha(int spoke) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int phase_ = 0;
  QTimer timer_;
};

}  // namespace qor::qtui
