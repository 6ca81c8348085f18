/*
 * Cuts crop rectangles to an image and scales them between image sizes, without keeping state. Two
 * fallbacks differ: clamp_crop_rect answers the whole image when nothing of the crop remains,
 * while map_crop_rect_to_target answers an empty rectangle, which lets fit_crop_to_target try its
 * next source. That one prefers the row's processed crop, then the active crop in the file's
 * metadata, then the full target.
 */
#include "gui/runtime/workspace/previews/crop_geometry.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"

#include <algorithm>
#include <cmath>

namespace qor::gui::runtime {
namespace {

// The rectangle cut to w x h when something of it lies inside; else none.
bool cut_to_image(const CropRect& rect, std::uint32_t w, std::uint32_t h, CropRect& out) {
  if (rect.x >= w || rect.y >= h) return false;
  // Summed in 64 bits, since x plus width can pass the 32-bit range. Example: x 90, width 20 on w
  // 100 ends at min(110, 100) = 100, so the width becomes 10.
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width, w);
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height, h);
  // The start lies inside by now, so this catches a width or height of 0.
  if (rect.x >= x1 || rect.y >= y1) return false;
  out = {rect.x, rect.y, static_cast<std::uint32_t>(x1 - rect.x), static_cast<std::uint32_t>(y1 - rect.y)};
  return true;
}

}  // namespace

CropRect clamp_crop_rect(std::uint32_t image_width, std::uint32_t image_height, const CropRect& rect) {
  if (image_width == 0 || image_height == 0) return {};
  CropRect cut;
  if (!crop_rect_empty(rect) && cut_to_image(rect, image_width, image_height, cut)) return cut;
  return {0, 0, image_width, image_height};
}

CropRect map_crop_rect_to_target(const CropRect& rect, std::uint32_t source_width, std::uint32_t source_height,
                                 std::uint32_t target_width, std::uint32_t target_height) {
  if (crop_rect_empty(rect) || source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) {
    return {};
  }
  // Multiplied before divided: the product of two 32-bit values is exact in a
  // double, so an edge that lands on a target pixel is not pushed past it by
  // the rounding of a scale factor (11 of 22 -> 1556 ends at 778, not 779).
  const double sw = source_width;
  const double sh = source_height;
  const double tw = target_width;
  const double th = target_height;
  // Example: x 1, width 1 of 3 on a target of 100 starts at floor(33.3) = 33 and ends at
  // ceil(66.7) = 67, so 34 pixels cover the scaled crop.
  const double x0 = std::min(std::floor(rect.x * tw / sw), tw);
  const double y0 = std::min(std::floor(rect.y * th / sh), th);
  const double x1 = std::min(std::ceil((static_cast<double>(rect.x) + rect.width) * tw / sw), tw);
  const double y1 = std::min(std::ceil((static_cast<double>(rect.y) + rect.height) * th / sh), th);
  // A crop starting at or past the source's far edge has both its edges capped at the target size
  // and ends up empty.
  if (!(x0 < x1) || !(y0 < y1)) return {};
  const auto u = [](double v) { return static_cast<std::uint32_t>(v); };
  return {u(x0), u(y0), u(x1) - u(x0), u(y1) - u(y0)};
}

bool crop_rect_fits(const CropRect& rect, std::uint32_t image_width, std::uint32_t image_height) {
  if (image_width == 0 || image_height == 0 || crop_rect_empty(rect)) return false;
  const CropRect c = clamp_crop_rect(image_width, image_height, rect);
  // A crop wholly outside was clamped to the full image, so it leaves no margin and answers false.
  return !crop_rect_empty(c) && (c.x > 0 || c.y > 0 || c.width < image_width || c.height < image_height);
}

void crop_rect_to_source_fractions(qtui::PreviewSheet& sheet, const qtui::PreparationRow& row,
                                   std::uint32_t image_width, std::uint32_t image_height, const CropRect& rect) {
  if (image_width == 0 || image_height == 0) return;
  const CropRect c = clamp_crop_rect(image_width, image_height, rect);
  if (crop_rect_empty(c)) return;
  const double w = image_width;
  const double h = image_height;
  sheet.source_anchor_key = row.id;
  sheet.source_anchor_mapping = true;
  // Example: x 50 on an image 200 wide is stored as 0.25, which also holds for that image at
  // another size.
  sheet.source_crop_x_norm = c.x / w;
  sheet.source_crop_y_norm = c.y / h;
  sheet.source_crop_w_norm = c.width / w;
  sheet.source_crop_h_norm = c.height / h;
}

CropRect fit_crop_to_target(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                            std::uint32_t width, std::uint32_t height, const RuntimeFilePreviewMeta* meta) {
  CropRect mapped;
  if (const ProcessedCropRecord* crop = find_row_processed_crop(areas, row)) {
    const CropRect rect{(*crop)[0], (*crop)[1], (*crop)[2], (*crop)[3]};
    const std::uint32_t source_w = (*crop)[4];
    const std::uint32_t source_h = (*crop)[5];
    if (!crop_rect_empty(rect) && source_w != 0 && source_h != 0) {
      // A crop outside the image gives the full image here, without trying the metadata.
      if (width == source_w && height == source_h) return clamp_crop_rect(width, height, rect);
      mapped = map_crop_rect_to_target(rect, source_w, source_h, width, height);
    }
  }
  // Also reached when the processed crop scaled to nothing.
  if (crop_rect_empty(mapped) && meta != nullptr && meta->valid) {
    const CropRect active = to_crop_rect(meta->active_crop);
    if (!crop_rect_empty(active)) {
      mapped = map_crop_rect_to_target(active, meta->width_px, meta->height_px, width, height);
    }
  }
  if (width == 0 || height == 0) return {};
  CropRect cut;
  if (!crop_rect_empty(mapped) && cut_to_image(mapped, width, height, cut)) return cut;
  return {0, 0, width, height};
}

}  // namespace qor::gui::runtime
