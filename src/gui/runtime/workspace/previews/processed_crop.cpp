// The processed crop of a row: the box of visible pixels in the image the
// row shows, with its effects applied, made the row's print area; the
// operator's toggle, the re-measurement after effect and preview changes,
// and the hint overlay placed on a preview item.

#include "ai/background/background_hints.h"
#include "core/display_units.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_decode.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Shared by the toggle's failure and by the warning given when a later measurement switches the
// crop off.
constexpr char kNoMargins[] = "Processed crop found no transparent margins.";

// The box of visible pixels when it leaves a margin, else none.
std::optional<ProcessedCropRecord> measure_margins(const qtui::PreviewImage& image) {
  // The alpha scan works on packed RGBA bytes, so the words are converted first. Callers pass only
  // valid images; an invalid one would convert to no bytes.
  const std::vector<std::uint8_t> rgba = preview_image_to_rgba(image);
  const PreviewAlphaScan scan = scan_preview_alpha(rgba, image.width, image.height);
  const auto [x, y, w, h] = scan.box;
  // A box without area means that no pixel is visible, which leaves nothing to crop to.
  if (w == 0 || h == 0) return std::nullopt;
  // Both sides must fill the image to count as no margin. In a 1000 x 800 image a 1000 x 600 box
  // is still a crop, while a 1000 x 800 box is none.
  if (w >= static_cast<std::uint32_t>(image.width) && h >= static_cast<std::uint32_t>(image.height)) {
    return std::nullopt;
  }
  // The size measured against is kept with the box, because the crop is later placed on images of
  // other sizes (fit_crop_to_target).
  return ProcessedCropRecord{x, y, w, h, static_cast<std::uint32_t>(image.width),
                             static_cast<std::uint32_t>(image.height)};
}

// The size, oversize and dpi texts of a row after its crop changed.
void refresh_crop_texts(RuntimeAreas& areas, qtui::PreparationRow& row) {
  // Both callers store the crop and set crop_margin_detected before they come here, so the texts
  // are worked out from the new state.
  const auto [w, h] = row_size_inches(areas, row);
  row.size_text = format_display_size(w, h, parse_display_units(areas.settings().rip_settings().display_units), 2);
  update_row_oversize_flag(areas, row);
  row_dpi_text(areas, row);
}

// The row's own crop flag, read in place: a stored state may carry a large hint mask.
bool crop_flag(const RuntimeAreas& areas, const std::string& row_id) {
  const PreviewEffectState* stored = areas.row_stores().effect_settings(row_id);
  // A row without stored effect settings counts as switched off.
  return stored != nullptr && stored->processed_crop_enabled;
}

}  // namespace

// A nest always previews as a sheet. A file with quantity 3 does too, unless its id is the state's
// selection_extra_id; with quantity 1 it never does.
bool previews_as_sheet(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  return row.row_kind() == qtui::PreparationRowKind::nest ||
         (row.row_kind() == qtui::PreparationRowKind::file && row.quantity >= 2 &&
          row.id != areas.runtime_state().selection_extra_id);
}

// Takes the processed image from the cache and lays the row's keep/remove hints over it. It does
// not run the effect itself: without a finished, valid cached image the answer is empty, and the
// caller decides whether to compute one.
qtui::PreviewImage processed_crop_source_image(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                               const RuntimeFilePreviewMeta& meta) {
  if (!processed_preview_ready(areas, row.id)) return {};
  // Must be built with the same arguments as the key toggle_processed_crop stores under, or the
  // lookup misses that image.
  const std::string key = processed_preview_cache_key(areas, row, meta, false);
  const qtui::PreviewImage* cached = areas.workspace().images().processed().find(key);
  if (cached == nullptr || !qtui::preview_image_is_valid(*cached)) return {};
  // Copied: the hint application may store into the image caches.
  const qtui::PreviewImage processed = *cached;
  qtui::PreviewImage base = find_cached_preview(areas, row.id);
  // May still be empty while the detail decode runs; the hint step is then handed the empty base.
  if (!qtui::preview_image_is_valid(base)) base = detail_preview_for_row(areas, row, meta);
  return apply_background_hints_preview(areas, row.id, base, processed, key);
}

// Measures again each row whose processed preview is ready. The ids are gathered first, because
// processed_crop_for_row edits rows and must not disturb the list while it is being walked.
void refresh_processed_crop_flags(RuntimeAreas& areas) {
  std::vector<std::string> ids;
  for (const qtui::PreparationRow& row : areas.preparation().rows()) {
    if (processed_preview_ready(areas, row.id)) ids.push_back(row.id);
  }
  for (const std::string& id : ids) processed_crop_for_row(areas, id);
}

// Brings the stored crop in line with the image the row shows now. A row that is gone, lacks valid
// metadata or wants no crop loses its crop; a measured margin replaces it; an image without
// margins clears it and also switches off the operator's flag. Unlike the toggle, it does not
// rebuild the preview sheets, which is left to the caller.
void processed_crop_for_row(RuntimeAreas& areas, const std::string& row_id) {
  qtui::PreparationRow* row = areas.preparation().edit(row_id);
  const RuntimeFilePreviewMeta* meta = row == nullptr ? nullptr : find_row_file_meta(areas, *row);
  if (meta == nullptr || !meta->valid || !processed_crop_wanted(areas, row_id)) {
    reset_processed_crop(areas, row_id);
    return;
  }
  // Copied, because the preview calls below work on the same areas and the pointer into the
  // metadata store might not outlast them.
  const RuntimeFilePreviewMeta row_meta = *meta;
  qtui::PreviewImage image;
  if (processed_preview_ready(areas, row_id)) {
    // When the effect is ready but its image is not, there is no fallback to the plain row image,
    // whose margins could differ from those of the processed one.
    image = processed_crop_source_image(areas, *row, row_meta);
  } else {
    image = processed_detail_preview_for_row(areas, *row, row_meta);
    if (!qtui::preview_image_is_valid(image)) image = row_preview_image(areas, *row);
  }
  const bool flagged = crop_flag(areas, row_id);
  if (!qtui::preview_image_is_valid(image)) {
    // A preview still being computed keeps the crop the operator asked for.
    if (!(flagged && areas.row_stores().processed_crop(row_id) != nullptr)) reset_processed_crop(areas, row_id);
    return;
  }
  // Looked up again, since the preview calls above may have changed the list and left the earlier
  // pointer stale.
  row = areas.preparation().edit(row_id);
  if (row == nullptr) return;
  // The crop is stored whether or not the operator's flag is set, as processed_crop_wanted has
  // already decided that the row gets one.
  if (const std::optional<ProcessedCropRecord> crop = measure_margins(image)) {
    areas.row_stores().set_processed_crop(row_id, *crop);
    row->crop_margin_detected = true;
    refresh_crop_texts(areas, *row);
    return;
  }
  // Only a crop the operator switched on is reported; any other goes silently in the reset below.
  if (flagged) {
    row_preview_effect_settings_mut(areas, row_id).processed_crop_enabled = false;
    areas.runtime_state().push_message(std::string("[WARN] Processed crop disabled: ") + kNoMargins);
    areas.runtime_state().set_status_text(std::string("Processed crop disabled: ") + kNoMargins);
  }
  reset_processed_crop(areas, row_id);
}

// Switches the crop on or off for one row. The checks up to the busy upscale apply in both
// directions, so switching off is refused there too. Switching on measures first and changes the
// flag and crop only after a margin was found, so a failed attempt leaves the crop off.
qtui::CommandResult toggle_processed_crop(RuntimeAreas& areas, const std::string& row_id) {
  qtui::PreparationRow* row = areas.preparation().edit(row_id);
  const RuntimeFilePreviewMeta* meta = row == nullptr ? nullptr : find_row_file_meta(areas, *row);
  if (meta == nullptr || !meta->valid) {
    return qtui::make_failed_command_result("Processed crop target row is missing or has no metadata.",
                                            "product_gui_runtime.preview_crop_target_missing");
  }
  if (meta->has_extra_channels) {
    drop_preview_caches_for_source(areas, row_id);
    return qtui::make_failed_command_result("Processed crop is disabled for spot or extra-channel files.",
                                            "product_gui_runtime.preview_crop_multichannel_unsupported");
  }
  if (previews_as_sheet(areas, *row)) {
    return qtui::make_failed_command_result("Processed crop is available for a single selected file preview only.",
                                            "product_gui_runtime.preview_crop_sheet_unsupported");
  }
  if (ai_upscale_state_of(areas, row_id).busy) {
    return qtui::make_failed_command_result("Processed crop is waiting for AI upscale.",
                                            "product_gui_runtime.preview_crop_ai_loading");
  }
  // Switching off needs no image: flag and crop go first, then the sheets are rebuilt without
  // them.
  if (crop_flag(areas, row_id)) {
    row_preview_effect_settings_mut(areas, row_id).processed_crop_enabled = false;
    reset_processed_crop(areas, row_id);
    rebuild_preview_from_selection(areas);
    return succeeded(areas, "Processed crop disabled.", "product_gui_runtime.preview_crop");
  }

  const RuntimeFilePreviewMeta row_meta = *meta;
  qtui::PreviewImage image;
  if (processed_preview_ready(areas, row_id)) {
    image = processed_crop_source_image(areas, *row, row_meta);
    // Here the operator waits for an answer, so a missing processed image is computed at once. The
    // base is the cached preview, else the detail preview, else the row's own image.
    if (!qtui::preview_image_is_valid(image)) {
      qtui::PreviewImage base = find_cached_preview(areas, row_id);
      if (!qtui::preview_image_is_valid(base)) base = detail_preview_for_row(areas, *row, row_meta);
      if (!qtui::preview_image_is_valid(base)) base = row_preview_image(areas, *row);
      if (qtui::preview_image_is_valid(base)) {
        bool effect_failed = false;
        image = apply_preview_transparency_effect(areas, row_id, base, &effect_failed);
        // A failed effect gives the plain image: measured, but never kept as processed.
        if (!effect_failed && qtui::preview_image_is_valid(image)) {
          // Stored under the key that processed_crop_source_image looks up, so the next
          // measurement finds this image instead of running the effect again.
          areas.workspace().images().processed().store(processed_preview_cache_key(areas, *row, row_meta, false),
                                                       image);
        }
      }
    }
  } else {
    image = processed_detail_preview_for_row(areas, *row, row_meta);
    if (!qtui::preview_image_is_valid(image)) image = row_preview_image(areas, *row);
  }
  if (!qtui::preview_image_is_valid(image)) {
    return qtui::make_failed_command_result("Processed preview image is not available for crop.",
                                            "product_gui_runtime.preview_crop_image_missing");
  }
  const std::optional<ProcessedCropRecord> crop = measure_margins(image);
  if (!crop) return qtui::make_failed_command_result(kNoMargins, "product_gui_runtime.preview_crop_no_margins");

  // Fetched again, because the preview and effect calls since the first lookup may have changed
  // the list.
  row = areas.preparation().edit(row_id);
  if (row == nullptr) {
    return qtui::make_failed_command_result("Processed crop target row is missing or has no metadata.",
                                            "product_gui_runtime.preview_crop_target_missing");
  }
  row_preview_effect_settings_mut(areas, row_id).processed_crop_enabled = true;
  areas.row_stores().set_processed_crop(row_id, *crop);
  row->crop_margin_detected = true;
  refresh_crop_texts(areas, *row);
  // Comes last, so that the sheets are built from the new flag, crop and texts.
  rebuild_preview_from_selection(areas);
  return succeeded(areas, "Processed crop enabled.", "product_gui_runtime.preview_crop");
}

// Renders the row's background hints at the item's thumbnail size, limited to the visible
// rectangle. The item is left as it is when it has no thumbnail size, its id matches no row, or
// the row has no hints.
void apply_preview_crop_geometry(RuntimeAreas& areas, qtui::PreviewSheetItem& item) {
  if (item.thumbnail_width_px <= 0 || item.thumbnail_height_px <= 0) return;
  const qtui::PreparationRow* row = find_preparation_row(areas, item.id);
  if (row == nullptr) return;
  const PreviewEffectState* stored = areas.row_stores().effect_settings(row->id);
  // Revision 0 is taken as no hints, so no overlay is rendered for it.
  if (stored == nullptr || stored->hint_revision == 0) return;
  const auto width = static_cast<std::uint32_t>(item.thumbnail_width_px);
  const auto height = static_cast<std::uint32_t>(item.thumbnail_height_px);
  BackgroundHintRect rect;
  if (item.thumbnail_crop_w_px > 0 && item.thumbnail_crop_h_px > 0) {
    // A negative origin is raised to 0 before the cast, as -5 would otherwise become 4294967291.
    rect = {static_cast<std::uint32_t>(std::max(item.thumbnail_crop_x_px, 0)),
            static_cast<std::uint32_t>(std::max(item.thumbnail_crop_y_px, 0)),
            static_cast<std::uint32_t>(item.thumbnail_crop_w_px), static_cast<std::uint32_t>(item.thumbnail_crop_h_px)};
  } else {
    // Without a crop of its own, the item takes the row's visible rectangle, fitted to the
    // thumbnail size so that it matches the overlay's coordinates.
    const CropRect fitted = fit_crop_to_target(areas, *row, width, height, find_row_file_meta(areas, *row));
    rect = {fitted.x, fitted.y, fitted.width, fitted.height};
  }
  const BackgroundHintOverlay overlay =
      render_background_hint_overlay(stored->background_removal, stored->hint_revision,
                                     item.thumbnail_width_px, item.thumbnail_height_px, rect);
  item.reserved_a = static_cast<std::int32_t>(overlay.width);
  item.reserved_b = static_cast<std::int32_t>(overlay.height);
  item.background_hint_overlay_signature = overlay.key;
  item.reserved_shared = overlay.pixels;
  // The image shares the overlay's pixel buffer instead of copying it, and takes its size from the
  // overlay, not from the thumbnail.
  item.background_hint_overlay_image = make_preview_image(overlay.pixels, static_cast<std::int32_t>(overlay.width),
                                                          static_cast<std::int32_t>(overlay.height));
}

}  // namespace qor::gui::runtime
