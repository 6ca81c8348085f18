// What a row takes from its probed file metadata.

#include "core/display_units.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <tuple>

namespace qor::gui::runtime {

// Picks the row's size in this order: a stored size override, the full image size when a processed
// crop is known, then the metadata's own inches. The first two are scaled by the crop.
void apply_file_preview_meta(RuntimeAreas& areas, qtui::PreparationRow& row,
                             const RuntimeFilePreviewMeta& meta, bool update_size_text) {
  // Invalid metadata leaves the row as it was, page numbers and size text included.
  if (!meta.valid) return;
  row.page_index = meta.page;
  row.page_count = meta.page_count;
  // Set once a crop is known; a later probe without one does not undo it.
  if (meta.active_crop[2] != 0 && meta.active_crop[3] != 0) row.crop_margin_detected = true;

  float width = meta.width_in;
  float height = meta.height_in;
  const RowSizeOverride* size = areas.row_stores().size_override(row.id);
  const ProcessedCropRecord* crop = areas.row_stores().processed_crop(row.id);
  const bool cropped = crop != nullptr && (*crop)[2] != 0 && (*crop)[3] != 0 && (*crop)[4] != 0 && (*crop)[5] != 0;
  if (size != nullptr && size->width_in > 0 && size->height_in > 0) {
    std::tie(width, height) = scale_row_size_by_processed_crop(areas, row.id, static_cast<float>(size->width_in),
                                                               static_cast<float>(size->height_in));
  } else if (cropped) {
    // The crop scales the size of the whole image, so that is worked out from pixels first: 3000
    // px at 300 dpi is 10 in. Without a pixel count the metadata's inches stand in.
    const float full_w = meta.width_px != 0 ? static_cast<float>(meta.width_px) / meta.dpi_x : meta.width_in;
    const float full_h = meta.height_px != 0 ? static_cast<float>(meta.height_px) / meta.dpi_y : meta.height_in;
    std::tie(width, height) = scale_row_size_by_processed_crop(areas, row.id, full_w, full_h);
  }
  // Set even when the size text is to be left alone.
  row.oversize = row_exceeds_print_width(areas, row, width, height);
  if (update_size_text) {
    row.size_text =
        format_display_size(width, height, parse_display_units(areas.settings().rip_settings().display_units), 2);
  }
  // This looks the metadata up by row again and does not use `meta`, so the row's metadata must
  // already be findable; otherwise the resolution text is cleared.
  row_dpi_text(areas, row);
}

}  // namespace qor::gui::runtime
