// The preview sheets of single-file and wizard-chart RIP jobs, and the redraw
// of the labels of the sheets on screen.

#include "gui/runtime/workspace/previews/rip_output_preview.h"

#include "core/fnv1a.h"
#include "core/numbers.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/preview_decode.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "imaging/probe/image_meta_probe.h"
#include "nesting/sheet_annotations.h"
#include "nesting/vector/sheet_preview.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Stands in for a sheet width that is zero, negative or not finite when labels are redrawn. The
// builders below never need it, because they return no sheet without a positive size.
constexpr float kDefaultSheetWidthIn = 23.0f;

// Page counts of zero or less become 1, so 0 and -3 both give 1 while 4 stays 4. The floor is
// applied in 64 bits, before the narrowing.
std::int32_t at_least_one(std::int64_t count) { return static_cast<std::int32_t>(std::max<std::int64_t>(count, 1)); }

// Takes over the image and sets the crop to all of it, so an item that gets no narrower crop later
// shows the full picture.
void set_whole_thumbnail(qtui::PreviewSheetItem& item, qtui::PreviewImage image) {
  item.thumbnail_width_px = item.thumbnail_crop_w_px = image.width;
  item.thumbnail_height_px = item.thumbnail_crop_h_px = image.height;
  item.thumbnail_crop_x_px = item.thumbnail_crop_y_px = 0;
  // The move comes last because the sizes above are read from the same image.
  item.thumbnail_image = std::move(image);
}

}  // namespace

std::vector<NestSource> fill_rip_preview_thumbnails(RuntimeAreas& areas,
                                                    std::vector<qtui::PreviewSheet>& sheets, bool vector) {
  // Keyed by row id, so a row placed many times has its source built once, and the undecoded
  // sources come out in id order.
  std::map<std::string, NestSource> sources;
  for (auto& sheet : sheets) {
    for (auto& item : sheet.items) {
      if (qtui::preview_image_is_valid(item.thumbnail_image)) continue;
      // Copies of one design share a source id; an item without one is taken to carry the row id
      // itself.
      const std::string& id = item.source_id.empty() ? item.id : item.source_id;
      auto found = sources.find(id);
      if (found == sources.end()) {
        const qtui::PreparationRow* row = find_preparation_row(areas, id);
        // A row that is gone leaves its items without a thumbnail. Nothing is stored for it, so it
        // adds no source to decode either.
        if (row == nullptr) continue;
        found = sources.emplace(id, nest_source_with_thumbnail(areas, *row, vector)).first;
      }
      // The source stays in the map after this call, both for further items of the same row and
      // for the undecoded check below.
      set_item_thumbnail(item, found->second);
    }
  }
  std::vector<NestSource> undecoded;
  // Runs after all sheets are filled, since it moves sources out of the map. A source without a
  // path is dropped because there is no file to decode.
  for (auto& [id, source] : sources) {
    if (!qtui::preview_image_is_valid(source.thumbnail) && !source.path.empty()) {
      undecoded.push_back(std::move(source));
    }
  }
  return undecoded;
}

// Sources form the outer loop, so each file page is decoded once and then handed to every matching
// item on every sheet. Cancelling keeps the thumbnails already given out.
void decode_rip_preview_thumbnails(std::vector<qtui::PreviewSheet>& sheets, const std::vector<NestSource>& sources,
                                   const std::function<bool()>& cancelled) {
  for (const NestSource& wanted : sources) {
    // An empty function means the work cannot be cancelled; calling it unchecked would throw.
    if (cancelled && cancelled()) return;
    const PreviewDecodePreset& preset = kThumbnailDecodePreset;
    // A negative page is raised to 0 before the cast, as -1 would turn into page 4294967295.
    RuntimeThumbnailPreview decoded =
        decode_preview_raster(wanted.path, static_cast<std::uint32_t>(std::max(wanted.page_index, 0)),
                              preset.shorter_edge_px, preset.pixel_budget, preset.longer_edge_px, preset.label);
    if (!decoded.ok) continue;
    // The list is const, so the pixels go into a copy, which also carries the source's other
    // fields to set_item_thumbnail.
    NestSource source = wanted;
    source.thumbnail = std::move(decoded.image);
    for (auto& sheet : sheets) {
      for (auto& item : sheet.items) {
        const std::string& id = item.source_id.empty() ? item.id : item.source_id;
        // The id is resolved as in fill_rip_preview_thumbnails, otherwise items without a source
        // id would find no match. Items that already have a picture keep it.
        if (id == source.id && !qtui::preview_image_is_valid(item.thumbnail_image)) set_item_thumbnail(item, source);
      }
    }
  }
}

// The placed size and the item size start out equal. Annotations are applied to the result
// afterwards, so callers read the final position and size back from the placement.
NestingSheet make_single_item_nesting_sheet(const qtui::PreparationRow& row, const qtui::PreviewSheetItem& item,
                                            float width_in, float length_in, const std::string& label) {
  NestingSheet sheet;
  sheet.used_length = length_in;
  sheet.label = !label.empty() ? label : caption_text_for_row(row);
  // Sheet numbers count from zero, as the index does in refresh_sheet_label_overlay.
  sheet.sheet_number = 0;
  sheet.sheet_count = 1;
  NestingPlacement placement;
  placement.id = placement.source_id = row.id;
  placement.source_path = item.image_path;
  placement.label = row.title;
  placement.page_index = item.page_index;
  placement.page_count = at_least_one(item.page_count);
  placement.width = placement.item_width = width_in;
  placement.height = placement.item_height = length_in;
  sheet.placements.push_back(std::move(placement));
  return sheet;
}

// Works in three steps: pick the pixels, fit the crop to them, then run the one-item layout
// through the annotations and copy its geometry back into the sheet.
std::vector<qtui::PreviewSheet> build_rip_output_preview(RuntimeAreas& areas,
                                                         const qtui::PreparationRow& row) {
  const auto [width_in, height_in] = row_size_inches(areas, row);
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(width_in > 0.0f) || !(height_in > 0.0f)) return {};

  qtui::PreviewSheet sheet;
  sheet.id = row.id + ":rip-output-preview";
  sheet.title = row.title;
  sheet.width_in = width_in;
  sheet.height_in = height_in;
  sheet.draw_item_frames = false;
  sheet.source_anchor_key = row.id;
  sheet.source_anchor_mapping = true;
  // Mixes the row's processed-preview lookup with a hash of its id, so the signature follows both
  // the row and its processed state.
  sheet.content_signature =
      (find_processed_preview_cache(areas, row.id, true) ^ fnv1a_hash_seeded(row.id)) * kFnv1a64Prime;

  qtui::PreviewSheetItem item;
  item.id = row.id;
  item.title = row.title;
  // The subtitle serves as the path only until valid file metadata with a path replaces it below.
  item.image_path = row.subtitle;
  item.page_index = static_cast<std::int32_t>(row.page_index);
  item.page_count = at_least_one(row.page_count);
  item.width_in = item.content_width_in = width_in;
  item.height_in = item.content_height_in = height_in;

  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
  // Invalid metadata is treated as missing from here on, including in the crop fitting, which then
  // receives null.
  if (meta != nullptr && !meta->valid) meta = nullptr;
  if (meta != nullptr) {
    if (!meta->path.empty()) item.image_path = meta->path;
    item.page_index = static_cast<std::int32_t>(meta->page);
    item.page_count = at_least_one(meta->page_count);
    qtui::PreviewImage processed = processed_detail_preview_for_row(areas, row, *meta);
    if (qtui::preview_image_is_valid(processed)) set_whole_thumbnail(item, std::move(processed));
  } else if (qtui::preview_image_is_valid(row.thumbnail)) {
    // The image fetched here is checked again, since the test above looked at the row's own
    // thumbnail and not at this result.
    qtui::PreviewImage image = row_preview_image(areas, row);
    if (qtui::preview_image_is_valid(image)) set_whole_thumbnail(item, std::move(image));
  }

  // The crop is measured in pixels of the chosen thumbnail, so it can only be fitted once that
  // image is in place. An empty crop leaves the whole image set earlier.
  if (qtui::preview_image_is_valid(item.thumbnail_image)) {
    const auto tw = static_cast<std::uint32_t>(item.thumbnail_image.width);
    const auto th = static_cast<std::uint32_t>(item.thumbnail_image.height);
    const CropRect crop = fit_crop_to_target(areas, row, tw, th, meta);
    if (!crop_rect_empty(crop)) {
      item.thumbnail_crop_x_px = static_cast<std::int32_t>(crop.x);
      item.thumbnail_crop_y_px = static_cast<std::int32_t>(crop.y);
      item.thumbnail_crop_w_px = static_cast<std::int32_t>(crop.width);
      item.thumbnail_crop_h_px = static_cast<std::int32_t>(crop.height);
    }
    crop_rect_to_source_fractions(sheet, row, tw, th, crop);
  }

  // Laid out and annotated as the single-image RIP prints it.
  const std::string caption = caption_text_for_row(row);
  NestingSheet laid_out = make_single_item_nesting_sheet(row, item, width_in, height_in, caption);
  const SheetAnnotationSettings annotations = areas.settings().rip_settings().sheet_annotations;
  apply_annotations(laid_out, annotations, width_in, caption, 0, 1, 0.0f);
  // Annotations may shift or resize the placement, so the item takes its geometry from there. Its
  // content size keeps the row's printed size.
  if (!laid_out.placements.empty()) {
    const NestingPlacement& placed = laid_out.placements.front();
    item.x_in = placed.x;
    item.y_in = placed.y;
    item.width_in = placed.width;
    item.height_in = placed.height;
  }
  // The sheet follows the annotated length: if a 10 inch layout came back 10.5 inches long, the
  // sheet would be 10.5 inches high.
  if (positive_finite(laid_out.used_length)) sheet.height_in = laid_out.used_length;
  sheet.items.push_back(std::move(item));
  add_annotation_labels(sheet, laid_out, annotations, width_in);

  std::vector<qtui::PreviewSheet> sheets;
  sheets.push_back(std::move(sheet));
  return sheets;
}

// Needs no row or runtime areas: the title serves as item id and anchor key, and the page is
// decoded within the call, which therefore takes as long as the decode.
std::vector<qtui::PreviewSheet> build_wizard_rip_output_preview(const std::string& path, const std::string& title,
                                                                std::int32_t page_index, std::int32_t page_count,
                                                                double width_in, double height_in) {
  if (!(width_in > 0.0) || !(height_in > 0.0)) return {};
  qtui::PreviewSheet sheet;
  sheet.id = title + ":wizard-rip-output-preview";
  sheet.title = title;
  sheet.width_in = width_in;
  sheet.height_in = height_in;
  sheet.draw_item_frames = false;
  sheet.source_anchor_key = title;
  sheet.source_anchor_mapping = true;
  sheet.content_signature =
      (fnv1a_hash_seeded(title) ^ fnv1a_hash_seeded(path)) * kFnv1a64Prime;

  qtui::PreviewSheetItem item;
  item.id = item.title = title;
  item.image_path = path;
  item.page_index = page_index;
  item.page_count = at_least_one(page_count);
  item.width_in = item.content_width_in = width_in;
  item.height_in = item.content_height_in = height_in;
  RuntimeThumbnailPreview decoded =
      decode_with_preset(path, static_cast<std::uint32_t>(std::max(page_index, 0)), kDetailDecodePreset);
  // A chart that fails to decode still yields its sheet and item, only without a picture.
  if (decoded.ok && qtui::preview_image_is_valid(decoded.image)) set_whole_thumbnail(item, std::move(decoded.image));
  sheet.items.push_back(std::move(item));

  std::vector<qtui::PreviewSheet> sheets;
  sheets.push_back(std::move(sheet));
  return sheets;
}

// Rebuilds a nesting sheet from each sheet on screen and takes just the labels from it, so designs
// are neither nested nor decoded again.
void refresh_sheet_label_overlay(RuntimeAreas& areas) {
  if (areas.workspace().sheets().empty()) {
    refresh_row_subtitles(areas);
    return;
  }
  // The workspace title is the fallback. A selected file row replaces it with its caption, another
  // row with its title, unless that title is empty.
  std::string label = areas.workspace().title();
  if (const qtui::PreparationRow* row = selected_nest_row(areas); row != nullptr) {
    if (row->is_file_backed()) {
      label = caption_text_for_row(*row);
    } else if (!row->title.empty()) {
      label = row->title;
    }
  }
  const SheetAnnotationSettings& annotations = areas.settings().rip_settings().sheet_annotations;
  const auto count = static_cast<std::int32_t>(areas.workspace().sheets().size());
  areas.workspace().relabel_sheets([&](const qtui::PreviewSheet& sheet, std::size_t index) {
    NestingSheet laid_out;
    laid_out.used_length = positive_finite(sheet.height_in) ? static_cast<float>(sheet.height_in) : 0.0f;
    laid_out.label = !label.empty() ? label : sheet.title;
    laid_out.sheet_number = static_cast<std::int32_t>(index);
    laid_out.sheet_count = count;
    for (const qtui::PreviewSheetItem& item : sheet.items) {
      // Items without a positive size, NaN included, are left out of the temporary layout; the
      // shown sheet keeps them.
      if (!(item.width_in > 0.0) || !(item.height_in > 0.0)) continue;
      NestingPlacement p;
      p.id = item.id;
      p.source_id = !item.source_id.empty() ? item.source_id : item.id;
      p.source_path = item.image_path;
      p.label = item.title;
      p.page_index = item.page_index;
      p.page_count = at_least_one(item.page_count);
      p.x = static_cast<float>(item.x_in);
      p.y = static_cast<float>(item.y_in);
      p.width = static_cast<float>(item.width_in);
      p.height = static_cast<float>(item.height_in);
      // Without a content size the placed size is used: a 4 inch wide item with content width 0
      // gets an item width of 4.
      p.item_width = static_cast<float>(item.content_width_in > 0.0 ? item.content_width_in : item.width_in);
      p.item_height = static_cast<float>(item.content_height_in > 0.0 ? item.content_height_in : item.height_in);
      p.rotated = item.rotated;
      p.rotation_deg = item.rotation_degrees;
      laid_out.placements.push_back(std::move(p));
    }
    const float width = positive_finite(sheet.width_in) ? static_cast<float>(sheet.width_in) : kDefaultSheetWidthIn;
    // Labels are gathered on a blank sheet, so the old ones are not mixed in with the new.
    qtui::PreviewSheet labelled;
    add_annotation_labels(labelled, laid_out, annotations, width);
    // The explicit move avoids a copy, as a member of a local is not moved implicitly on return.
    return std::move(labelled.labels);
  });
  // Raised before the refresh is requested, so the redraw finds the new revision.
  ++areas.runtime_state().rows_revision;
  (void)qtui::request_main_window_refresh(1);
}

}  // namespace qor::gui::runtime
