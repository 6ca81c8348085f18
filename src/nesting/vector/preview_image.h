#pragma once

// What the window shows of a laid-out sheet: a 32-bit preview raster and the
// preview sheet with its items and labels. Plain values; only the pixel words
// of `shared_pixels` are shared between copies.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::qtui {

// Premultiplied 32-bit words: alpha in bits 24..31, then red, green, blue.
// Some fields keep the names they were first given: `dpi` and
// `reserved_scale` are the x and y resolution, `reserved_key` the source
// path, `reserved_page` and `reserved_count` the page and the page count.
struct PreviewImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;  // bytes per row
  std::int32_t reserved_kind = 2;
  std::int32_t reserved_flags = 0;
  double dpi = 0.0;             // x resolution; 0: none given
  double reserved_scale = 0.0;  // y resolution
  std::string format = "ui-preview-bgra";
  std::shared_ptr<const std::vector<std::uint32_t>> shared_pixels;
  std::vector<std::uint32_t> pixels;
  std::string reserved_key;          // source path
  std::int32_t reserved_page = 0;    // page
  std::int32_t reserved_count = 1;   // page count

  // The words in use: the shared ones when set, else the own ones.
  const std::vector<std::uint32_t>& words() const { return shared_pixels ? *shared_pixels : pixels; }
};

// Consumers treat an image that fails this rule as absent.
bool preview_image_is_valid(const PreviewImage& image);

// Of a valid image: 64-bit FNV-1a from kFnv1a64SeededStart (core/fnv1a.h),
// one step per value of width,
// height, stride and the two format fields after it (signed, widened), then
// per pixel of the first width x height; 0 for any other image.
std::uint64_t preview_image_signature(const PreviewImage& image);

struct PreviewSheetLabel {
  std::string text;
  std::string logo_path;
  double x_in = 0.0;
  double y_in = 0.0;
  double width_in = 0.0;
  double height_in = 0.0;
  double font_height_in = 0.0;
  double logo_height_in = 0.0;
  std::int32_t color_rgb = 0x0E1218;
  std::string font_family;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool has_logo = false;
};

using PreviewRing = std::vector<std::pair<double, double>>;

struct PreviewSheetItem {
  std::string id;
  std::string source_id;
  std::string title;
  std::string image_path;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  double x_in = 0.0;
  double y_in = 0.0;
  double width_in = 0.0;
  double height_in = 0.0;
  bool rotated = false;
  double rotation_degrees = 0.0;
  double content_width_in = 0.0;
  double content_height_in = 0.0;
  std::int32_t thumbnail_width_px = 0;
  std::int32_t thumbnail_height_px = 0;
  std::int32_t thumbnail_crop_x_px = 0;
  std::int32_t thumbnail_crop_y_px = 0;
  std::int32_t thumbnail_crop_w_px = 0;
  std::int32_t thumbnail_crop_h_px = 0;
  std::int32_t reserved_a = 0;
  std::int32_t reserved_b = 0;
  std::uint64_t background_hint_overlay_signature = 0;
  PreviewImage background_hint_overlay_image;
  std::shared_ptr<const void> reserved_shared;
  PreviewImage reserved_image_a;
  PreviewImage reserved_image_b;
  bool does_not_fit_width = false;
  bool show_debug_contours = false;
  std::vector<PreviewRing> outline;
  std::vector<PreviewRing> holes;
  PreviewImage thumbnail_image;
  std::shared_ptr<const void> reserved_thumbnail_shared;
};

struct PreviewSheet {
  std::string id;
  std::string title;
  std::uint64_t content_signature = 0;
  double width_in = 0.0;
  double height_in = 0.0;
  bool raster_authoritative = false;
  std::int32_t raster_width_px = 0;
  std::int32_t raster_height_px = 0;
  PreviewImage raster_image;
  std::vector<std::uint64_t> reserved_values;
  std::shared_ptr<const void> reserved_shared;
  std::int32_t reserved_a = 0;
  std::int32_t reserved_b = 0;
  std::uint64_t reserved_c = 0;
  PreviewImage reserved_image;
  std::shared_ptr<const void> reserved_image_shared;
  std::string source_anchor_key;
  bool source_anchor_mapping = false;
  double source_crop_x_norm = 0.0;
  double source_crop_y_norm = 0.0;
  double source_crop_w_norm = 1.0;
  double source_crop_h_norm = 1.0;
  bool draw_item_frames = true;
  std::vector<PreviewSheetItem> items;
  std::vector<PreviewSheetLabel> labels;
};

}  // namespace qor::qtui
