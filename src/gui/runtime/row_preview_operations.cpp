// Small row operations shared by the preview and nest code: size scaling by
// the processed crop, re-requesting an unusable preview, the source lines of
// a processed preview's key and the processed crop reset.

#include "core/display_units.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/row_geometry.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <ostream>

namespace qor::gui::runtime {
// Elements 2 and 3 of the crop are divided by elements 4 and 5. With 500, 300, 1000 and 600 there,
// a size of 10 x 6 inches becomes 5 x 3.
std::pair<float, float> scale_size_by_processed_crop(const ProcessedCropRecord* crop, float width_in,
                                                     float height_in) {
  if (crop == nullptr) return {width_in, height_in};
  const auto& c = *crop;
  // A zero in any of the four leaves the size unscaled. The negated comparisons also catch NaN,
  // which a test for <= 0 would let through.
  if (c[2] == 0 || c[3] == 0 || c[4] == 0 || c[5] == 0 || !(width_in > 0.0f) || !(height_in > 0.0f)) {
    return {width_in, height_in};
  }
  return {static_cast<float>(c[2]) / static_cast<float>(std::max(c[4], 1u)) * width_in,
          static_cast<float>(c[3]) / static_cast<float>(std::max(c[5], 1u)) * height_in};
}

std::pair<float, float> scale_row_size_by_processed_crop(const RuntimeAreas& areas,
                                                         const std::string& row_id, float width_in, float height_in) {
  return scale_size_by_processed_crop(areas.row_stores().processed_crop(row_id), width_in, height_in);
}

// Requests a new preview only when the present thumbnail cannot be drawn from, so calling it on a
// good row changes nothing.
void ensure_row_preview(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const auto& t = row.thumbnail;
  // The shared buffer goes before the row's own pixels when both exist.
  const auto& words = row.thumbnail_pixels_shared ? *row.thumbnail_pixels_shared : row.thumbnail_pixels;
  // Both sides are widened before multiplying, so a large thumbnail cannot overflow int; a side of
  // zero or less gives 0, which counts as unusable.
  const std::uint64_t count = t.width > 0 && t.height > 0
                                  ? static_cast<std::uint64_t>(t.width) * static_cast<std::uint64_t>(t.height)
                                  : 0;
  // The row's buffer when it has one, else the image's own words.
  const std::size_t held = words.empty() ? t.words().size() : words.size();
  // One word per pixel and four bytes per pixel in a line: 200 x 100 needs 20000 words and a
  // stride of at least 800.
  const bool usable = count != 0 && held >= count && static_cast<std::int64_t>(t.stride) >= 4LL * t.width;
  if (usable) return;
  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
  if (meta != nullptr && meta->valid) enqueue_file_preview(areas, row, true);
}

// The text is the key, so changing a field, the order or a separator makes it differ from keys
// written earlier.
void write_processed_preview_cache_key(std::ostream& out, const std::string& source_path,
                                       const RuntimeFilePreviewMeta& meta) {
  const auto& c = meta.active_crop;
  out << "original\n"
      << source_path << '\n'
      << std::to_string(meta.page) << '\n'
      << make_source_cache_key(source_path) << '\n'
      << std::to_string(meta.width_px) << 'x' << std::to_string(meta.height_px) << '\n'
      << std::to_string(c[0]) << ',' << std::to_string(c[1]) << ',' << std::to_string(c[2]) << ','
      << std::to_string(c[3]) << '\n';
}

void reset_processed_crop(RuntimeAreas& areas, const std::string& row_id) {
  // Dropped before the checks, so the crop goes even when the row or its metadata is missing.
  areas.row_stores().erase_processed_crop(row_id);
  qtui::PreparationRow* row = areas.preparation().edit(row_id);
  if (row == nullptr) return;
  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, *row);
  if (meta == nullptr || !meta->valid) return;
  // Without the processed crop the flag follows the file's own crop, which counts only when both
  // its width and height are non-zero.
  row->crop_margin_detected = meta->active_crop[2] != 0 && meta->active_crop[3] != 0;
  const auto [w, h] = row_size_inches(areas, *row);
  // The size text and the oversize flag both depend on the row's size, so they are refreshed
  // together.
  row->size_text = format_display_size(w, h, parse_display_units(areas.settings().rip_settings().display_units), 2);
  update_row_oversize_flag(areas, *row);
  row_dpi_text(areas, *row);
}

}  // namespace qor::gui::runtime
