// The one sheet of a single file or nest-file row, laid out and labelled as
// the printed single image, and the lookup of cached preview images.

#include "core/display_units.h"
#include "core/fnv1a.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/rip_output_preview.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "nesting/sheet_annotations.h"
#include "nesting/vector/sheet_preview.h"

#include <algorithm>
#include <cmath>

namespace qor::gui::runtime {
namespace {

using qtui::preview_image_is_valid;

// Compares pixel dimensions only, so the caller checks first that both images are valid.
bool same_size(const qtui::PreviewImage& a, const qtui::PreviewImage& b) {
  return a.width == b.width && a.height == b.height;
}

}  // namespace

// The base the processed preview is computed from, so that both rasters
// share one size: the row's cached preview, else its finished detail preview.
qtui::PreviewImage cached_row_preview_image(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                            const RuntimeFilePreviewMeta& meta) {
  // The two caches are keyed differently: this one by the row id alone, the detail images by a key
  // made from the row and its metadata. An empty image comes back when neither holds a valid one.
  if (qtui::PreviewImage cached = find_cached_preview(areas, row.id); qtui::preview_image_is_valid(cached)) {
    return cached;
  }
  if (const qtui::PreviewImage* detail = areas.workspace().images().detail().find(preview_cache_key(row, meta));
      detail != nullptr && qtui::preview_image_is_valid(*detail)) {
    return *detail;
  }
  return {};
}

// Works in a fixed order: size and metadata, then the item's raster, then the crop, which needs
// that raster's pixel size, then the layout, which needs the finished item. The item is moved into
// the sheet only after its placement has been copied back. A row without an image still gets its
// sheet.
void build_single_file_preview(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const auto [width_in, height_in] = row_size_inches(areas, row);
  // Written as a negation so that a NaN size is turned away together with zero and negative ones;
  // no sheet is added then.
  if (!(width_in > 0.0f) || !(height_in > 0.0f)) return;
  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
  // From here on metadata marked invalid counts as none, so one null test covers both cases.
  if (meta != nullptr && !meta->valid) meta = nullptr;
  if (meta != nullptr && !meta->has_extra_channels) {
    areas.workspace().single_row().show(row.id);
  } else {
    // Reached without usable metadata or with extra channels. Only the source's own preview caches
    // are dropped by row id; the processed and hint-adjusted images are cleared as a whole.
    areas.workspace().single_row().clear();
    drop_preview_caches_for_source(areas, row.id);
    areas.workspace().images().processed().clear();
    areas.workspace().images().clear_hint_adjusted();
  }

  qtui::PreviewSheet sheet;
  sheet.id = row.id + ":single";
  sheet.title =
      row.title + "  " +
      format_display_size(width_in, height_in, parse_display_units(areas.settings().rip_settings().display_units), 2);
  sheet.width_in = width_in;
  sheet.height_in = height_in;
  sheet.source_anchor_key = row.id;
  sheet.source_anchor_mapping = true;
  sheet.draw_item_frames = false;
  // Mixing in the row id keeps rows with the same cached value apart. The signature of the image
  // shown is folded in the same way further down, once that image is known.
  sheet.content_signature =
      (find_processed_preview_cache(areas, row.id, false) ^ fnv1a_hash_seeded(row.id)) * kFnv1a64Prime;

  qtui::PreviewSheetItem item;
  item.id = row.id;
  item.title = row.title;
  item.image_path = row.subtitle;
  item.page_index = static_cast<std::int32_t>(row.page_index);
  // A page count of 0 is passed on as 1.
  item.page_count = static_cast<std::int32_t>(std::max<std::uint32_t>(row.page_count, 1));
  item.width_in = item.content_width_in = width_in;
  item.height_in = item.content_height_in = height_in;

  // Without metadata the item takes its pixel size from the row's source, not from the raster as
  // in the other branch. The crop below still goes by the raster's own size.
  if (meta == nullptr) {
    qtui::PreviewImage image = row_preview_image(areas, row);
    if (preview_image_is_valid(image)) {
      item.thumbnail_image = std::move(image);
      item.thumbnail_width_px = row.source_width_px;
      item.thumbnail_height_px = row.source_height_px;
    }
  } else {
    if (!meta->path.empty()) item.image_path = meta->path;
    item.page_index = static_cast<std::int32_t>(meta->page);
    item.page_count = static_cast<std::int32_t>(std::max<std::uint32_t>(meta->page_count, 1));
    qtui::PreviewImage base = cached_row_preview_image(areas, row, *meta);
    // The decode runs as the row's detail preview task, off the UI thread: empty
    // until it finishes, when its completion rebuilds the preview with the image.
    if (!preview_image_is_valid(base)) base = detail_preview_for_row(areas, row, *meta);
    qtui::PreviewImage processed = processed_detail_preview_for_row(areas, row, *meta);
    // The processed raster goes before the row's plain image. It is copied, not moved, because its
    // size is still compared with the base below.
    if (preview_image_is_valid(processed)) {
      item.thumbnail_image = processed;
    } else if (qtui::PreviewImage image = row_preview_image(areas, row); preview_image_is_valid(image)) {
      item.thumbnail_image = std::move(image);
    }
    // A comparison needs two rasters of one size: with a processed image of 800 by 600 and a base
    // of 1600 by 1200, neither reserved image is set. The effect raster must match the base as
    // well, or only the unprocessed one is offered.
    if (preview_image_is_valid(processed) && preview_image_is_valid(base) && same_size(processed, base)) {
      // The unprocessed and the effect raster let the canvas compare before and after.
      item.reserved_image_a = base;
      qtui::PreviewImage effect = build_effect_preview_image(areas, row, *meta, {});
      if (preview_image_is_valid(effect) && same_size(effect, base)) item.reserved_image_b = std::move(effect);
    }
    if (preview_image_is_valid(item.thumbnail_image)) {
      item.thumbnail_width_px = item.thumbnail_image.width;
      item.thumbnail_height_px = item.thumbnail_image.height;
    }
  }

  const bool has_image = preview_image_is_valid(item.thumbnail_image);
  if (has_image) {
    const auto tw = static_cast<std::uint32_t>(item.thumbnail_image.width);
    const auto th = static_cast<std::uint32_t>(item.thumbnail_image.height);
    const CropRect crop = fit_crop_to_target(areas, row, tw, th, meta);
    item.thumbnail_crop_x_px = static_cast<std::int32_t>(crop.x);
    item.thumbnail_crop_y_px = static_cast<std::int32_t>(crop.y);
    item.thumbnail_crop_w_px = static_cast<std::int32_t>(crop.width);
    item.thumbnail_crop_h_px = static_cast<std::int32_t>(crop.height);
    crop_rect_to_source_fractions(sheet, row, tw, th, crop);
    apply_preview_crop_geometry(areas, item);
    // A signature of 0 is not folded in; the sheet then keeps the one made from the cached value
    // and the row id.
    if (const std::uint64_t signature = qtui::preview_image_signature(item.thumbnail_image); signature != 0) {
      sheet.content_signature = (sheet.content_signature ^ signature) * kFnv1a64Prime;
    }
  }

  const std::string caption = caption_text_for_row(row);
  NestingSheet laid_out = make_single_item_nesting_sheet(row, item, width_in, height_in, caption);
  const SheetAnnotationSettings annotations = areas.settings().rip_settings().sheet_annotations;
  // Without a placement the item keeps its default position and the sheet keeps the row's height.
  if (!laid_out.placements.empty()) {
    const JobSettings job = effective_job_settings_for_row(areas, row);
    apply_annotations(laid_out, annotations, width_in, caption, 1, 1, job.nesting_gap_in);
    // Read after the annotations have been applied to the same layout, so the item follows any
    // shift they make. Its content size stays that of the row.
    const auto& placed = laid_out.placements.front();
    item.x_in = placed.x;
    item.y_in = placed.y;
    item.width_in = placed.width;
    item.height_in = placed.height;
    // Only the height follows the layout: a row of 10 by 12 in with a used length of 12.5 gives a
    // sheet of 10 by 12.5. A length that is zero, negative or not finite leaves the row's height.
    if (std::isfinite(laid_out.used_length) && laid_out.used_length > 0.0f) sheet.height_in = laid_out.used_length;
  }
  sheet.items.push_back(std::move(item));
  add_annotation_labels(sheet, laid_out, annotations, width_in);
  areas.workspace().add_sheet(std::move(sheet));
}

qtui::PreviewImage find_cached_preview(const RuntimeAreas& areas, const std::string& key) {
  const auto& upscaled = areas.workspace().images().upscaled();
  const auto it = upscaled.find(key);
  // An entry that is still loading counts as a miss, even if it already holds an image.
  if (it != upscaled.end() && it->second.ready && !it->second.loading &&
      preview_image_is_valid(it->second.image)) {
    return it->second.image;
  }
  return {};
}

}  // namespace qor::gui::runtime
