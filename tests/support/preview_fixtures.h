#pragma once

// Preview sheets made in code for the canvas tests and benchmarks: rasters
// of premultiplied words, raster sheets, item sheets with thumbnails,
// outlines and labels.

#include "nesting/vector/preview_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// A width x height image of one premultiplied ARGB word; `stride_words` at
// least `width` pads every row.
inline qtui::PreviewImage solid_preview_image(int width, int height, std::uint32_t argb, int stride_words = 0,
                                              bool shared = false) {
  qtui::PreviewImage image;
  image.width = width;
  image.height = height;
  const int row = stride_words > 0 ? stride_words : width;
  image.stride = row * 4;
  std::vector<std::uint32_t> words(static_cast<std::size_t>(row) * static_cast<std::size_t>(height), argb);
  if (shared)
    image.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
  else
    image.pixels = std::move(words);
  return image;
}

// Sets the pixels of columns [x0, x1) and rows [y0, y1) to `argb`.
inline void fill_preview_rect(qtui::PreviewImage& image, int x0, int y0, int x1, int y1, std::uint32_t argb) {
  auto& words = image.pixels;
  const int row = image.stride / 4;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) words[static_cast<std::size_t>(y) * row + x] = argb;
}

inline qtui::PreviewSheet raster_sheet(const std::string& id, double width_in, double height_in,
                                       qtui::PreviewImage image) {
  qtui::PreviewSheet sheet;
  sheet.id = id;
  sheet.title = id;
  sheet.width_in = width_in;
  sheet.height_in = height_in;
  sheet.raster_authoritative = true;
  sheet.raster_width_px = image.width;
  sheet.raster_height_px = image.height;
  sheet.raster_image = std::move(image);
  return sheet;
}

inline qtui::PreviewSheet plain_sheet(const std::string& id, double width_in, double height_in) {
  qtui::PreviewSheet sheet;
  sheet.id = id;
  sheet.title = id;
  sheet.width_in = width_in;
  sheet.height_in = height_in;
  return sheet;
}

inline qtui::PreviewSheetItem thumbnail_item(const std::string& id, double x_in, double y_in, double w_in, double h_in,
                                             std::uint32_t argb, int thumb_px = 64) {
  qtui::PreviewSheetItem item;
  item.id = id;
  item.source_id = "src-" + id;
  item.title = id;
  item.x_in = x_in;
  item.y_in = y_in;
  item.width_in = w_in;
  item.height_in = h_in;
  item.thumbnail_image = solid_preview_image(thumb_px, thumb_px, argb);
  item.thumbnail_width_px = thumb_px;
  item.thumbnail_height_px = thumb_px;
  item.reserved_image_a = solid_preview_image(thumb_px, thumb_px, argb);  // source raster
  return item;
}

inline qtui::PreviewSheetLabel sheet_label(const std::string& text, double x_in, double y_in, double w_in, double h_in,
                                           std::int32_t rgb) {
  qtui::PreviewSheetLabel label;
  label.text = text;
  label.x_in = x_in;
  label.y_in = y_in;
  label.width_in = w_in;
  label.height_in = h_in;
  label.font_height_in = h_in * 0.8;
  label.color_rgb = rgb;
  label.font_family = "DejaVu Sans";
  label.bold = true;
  return label;
}

}  // namespace qor::test
