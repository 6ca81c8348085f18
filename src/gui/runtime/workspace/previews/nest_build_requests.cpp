#include "gui/runtime/workspace/previews/nest_build_requests.h"

#include "core/display_units.h"
#include "core/fnv1a.h"
#include "core/stopwatch.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/preview_decode.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "nesting/sheet_annotations.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace qor::gui::runtime {
namespace {

bool vector_nest_mode(const std::string& mode) { return mode == "vector" || mode == "vector_grouped"; }

// The crop rectangle measured for the row, when its rect and source size are all non-zero.
const ProcessedCropRecord* usable_processed_crop(const ProcessedCropRecord* crop) {
  if (crop == nullptr) return nullptr;
  const auto& c = *crop;
  return c[2] != 0 && c[3] != 0 && c[4] != 0 && c[5] != 0 ? crop : nullptr;
}

void set_crop(NestSource& source, const CropRect& rect) {
  source.crop_x_px = rect.x;
  source.crop_y_px = rect.y;
  source.crop_w_px = rect.width;
  source.crop_h_px = rect.height;
}

CropRect source_crop(const NestSource& source) {
  return {source.crop_x_px, source.crop_y_px, source.crop_w_px, source.crop_h_px};
}

// The row's thumbnail as its preview shows it; a crop measured on the
// processed preview replaces the source's crop. Answers that crop.
const ProcessedCropRecord* add_row_thumbnail(RuntimeAreas& areas, NestSource& source,
                                             const qtui::PreparationRow& row) {
  source.thumbnail = row_preview_image(areas, row);
  const ProcessedCropRecord* processed_crop = usable_processed_crop(find_row_processed_crop(areas, row));
  if (processed_crop != nullptr) {
    source.source_width_px = (*processed_crop)[4];
    source.source_height_px = (*processed_crop)[5];
    set_crop(source, {(*processed_crop)[0], (*processed_crop)[1], (*processed_crop)[2], (*processed_crop)[3]});
  }
  return processed_crop;
}

// Whether the raster ink at pixel i belongs to a piece that reaches `reach`
// pixels across or down (alpha above 0, side by side as the outline's grid
// joins its cells: left, right, up, down). `known` holds per pixel 0 (not
// asked), 1 (such a piece) or 2 (a smaller one), so that each piece is walked
// about once.
bool ink_piece_reaches(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t i,
                       std::uint32_t reach, std::vector<std::uint8_t>& known) {
  if (known[i] != 0) return known[i] == 1;
  constexpr std::uint8_t kWalked = 3;
  std::vector<std::uint32_t> piece{i};
  known[i] = kWalked;
  std::uint32_t x0 = i % w, x1 = x0, y0 = i / w, y1 = y0;
  bool wide = x1 - x0 + 1 >= reach;
  for (std::size_t next = 0; next < piece.size() && !wide; ++next) {
    const std::uint32_t x = piece[next] % w;
    const std::uint32_t y = piece[next] / w;
    const std::uint32_t k = piece[next];
    for (const std::int64_t n : {x > 0 ? std::int64_t{k} - 1 : -1, x + 1 < w ? std::int64_t{k} + 1 : -1,
                                 y > 0 ? std::int64_t{k} - w : -1, y + 1 < h ? std::int64_t{k} + w : -1}) {
      if (n < 0) continue;
      const auto j = static_cast<std::uint32_t>(n);
      if (known[j] == kWalked || rgba[static_cast<std::size_t>(j) * 4 + 3] == 0) continue;
      if (known[j] == 1) {
        wide = true;
        break;
      }
      known[j] = kWalked;
      piece.push_back(j);
      x0 = std::min(x0, j % w), x1 = std::max(x1, j % w), y0 = std::min(y0, j / w), y1 = std::max(y1, j / w);
      if (x1 - x0 + 1 >= reach || y1 - y0 + 1 >= reach) {
        wide = true;
        break;
      }
    }
  }
  for (const std::uint32_t k : piece) known[k] = wide ? 1 : 2;
  return wide;
}

// A preview raster samples its file, so a faint speck or a thin line between
// the samples is not in it, while the RIP, which reads the file whole, prints
// it. Such ink gets alpha 1 in the pixels the outline is traced from (not in
// the thumbnail the sheet shows). A pixel beside ink of a piece that spans
// two cells of the outline's grid (at most 256 cells a side, so a cell is at
// most a 256th of the raster's longer side, and at least one pixel) is left
// as it is: the outline drops no piece of two cells or more and holds the
// cells around it, so it holds that pixel already, and the outlines of
// artwork without such specks stay as they were. A pixel whose own sample
// had ink keeps what the effects made of it. `file` is the file the RIP
// reads. Answers the number of pixels that got alpha 1.
std::size_t add_missed_ink(PreviewImages& images, const ProcessedSource& file, NestSource& source) {
  const std::uint32_t w = source.rgba_width;
  const std::uint32_t h = source.rgba_height;
  if (file.path.empty() || w == 0 || h == 0 || source.rgba.size() / 4 < static_cast<std::size_t>(w) * h) return 0;
  const auto page = static_cast<std::uint32_t>(std::max(file.page_index, 0));
  const std::string key = make_source_cache_key(file.path) + "|" + std::to_string(page) + "|" + std::to_string(w) +
                          "x" + std::to_string(h);
  const std::vector<std::uint32_t>* found = images.find_missed_ink(key);
  if (found == nullptr) {
    PreviewMissedInk missed =
        find_preview_missed_ink(file.path, page, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
    // A file that cannot be read now is tried again by the next build.
    if (!missed.ok) return 0;
    found = &images.keep_missed_ink(key, std::move(missed.pixels));
  }
  if (found->empty()) return 0;
  const std::uint32_t reach = std::max(w, h) / 256 + 2;
  std::vector<std::uint8_t> known(static_cast<std::size_t>(w) * h, 0);
  std::vector<std::uint32_t> lone;
  for (const std::uint32_t i : *found) {
    const std::uint32_t x = i % w;
    const std::uint32_t y = i / w;
    if (y >= h) break;  // ascending
    if (source.rgba[static_cast<std::size_t>(i) * 4 + 3] != 0) continue;
    bool held = false;
    for (std::uint32_t ny = y == 0 ? 0 : y - 1; ny <= std::min(h - 1, y + 1) && !held; ++ny) {
      for (std::uint32_t nx = x == 0 ? 0 : x - 1; nx <= std::min(w - 1, x + 1) && !held; ++nx) {
        const std::uint32_t k = ny * w + nx;
        held = source.rgba[static_cast<std::size_t>(k) * 4 + 3] != 0 &&
               ink_piece_reaches(source.rgba, w, h, k, reach, known);
      }
    }
    if (!held) lone.push_back(i);
  }
  for (const std::uint32_t i : lone) source.rgba[static_cast<std::size_t>(i) * 4 + 3] = 1;
  return lone.size();
}

}  // namespace

std::string caption_text_for_row(const qtui::PreparationRow& row) {
  if (std::string caption = caption_text_from_path(row.title); !caption.empty()) return caption;
  if (std::string caption = caption_text_from_path(row.subtitle); !caption.empty()) return caption;
  return row.title;
}

namespace {

NestBuildResult build_row_nest(const RowNestBuildRequest& build) {
  const auto prepare_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(build.prepare_ms, 0));
  if (build.request.sources.empty()) {
    NestBuildResult result;
    result.message = kNoNestableSourcesMessage;
    if (build.vector) {
      result.stats.vector_mode = true;
      result.stats.request_ms = prepare_ms;
      result.stats.mode = build.request.grouped ? "grouped" : "mixed";
    }
    return result;
  }
  NestBuildResult result = build.vector ? build_vector_nest(build.request) : build_box_nest(build.request);
  if (result.stats.vector_mode) result.stats.request_ms = prepare_ms;
  return result;
}

}  // namespace

NestBuildResult build_nest_for_request(RowNestBuildRequest build, const NestBuildHook& hook) {
  NestBuildResult result = build_row_nest(build);
  if (hook) hook(build, result);
  return result;
}

NestSource nest_source_with_thumbnail(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                      bool vector) {
  NestSource source = make_nest_source_for_row(areas, row, false, vector);
  (void)add_row_thumbnail(areas, source, row);
  return source;
}

RowNestBuildRequest make_row_nest_build_request(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                                bool include_rasters, std::uint64_t max_preview_sheets) {
  const auto started = std::chrono::steady_clock::now();
  RowNestBuildRequest build;
  build.row_id = row.id;
  build.row_title = row.title;
  NestBuildRequest& request = build.request;
  request.title = row.row_kind() == qtui::PreparationRowKind::file ? caption_text_for_row(row) : row.title;
  request.job_settings = effective_job_settings_for_row(areas, row);
  request.units = parse_display_units(areas.settings().rip_settings().display_units);
  request.max_preview_sheets = max_preview_sheets;
  build.vector = vector_nest_mode(row.nest_mode);
  request.grouped = row.nest_mode == "vector_grouped";
  request.annotations = areas.settings().rip_settings().sheet_annotations;

  if (row.row_kind() == qtui::PreparationRowKind::nest) {
    const std::string prefix = "nest:";
    request.nest_id = row.id.compare(0, prefix.size(), prefix) == 0 ? row.id.substr(prefix.size()) : row.id;
    for (const auto& child : areas.preparation().rows()) {
      if (!child.is_nest_file_of(row.id)) continue;
      // A file the reader refused has no size to place: it takes no slot.
      if (child.warning) continue;
      request.sources.push_back(make_nest_source_for_row(areas, child, include_rasters, build.vector));
    }
  } else if (row.row_kind() == qtui::PreparationRowKind::file && row.quantity > 1 &&
             row.id != areas.runtime_state().selection_extra_id) {
    request.nest_id = row.id;
    request.sources.push_back(make_nest_source_for_row(areas, row, include_rasters, build.vector));
  }
  build.prepare_ms = elapsed_ms_since(started);
  return build;
}

NestSource make_nest_source_for_row(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                    bool include_rasters, bool vector) {
  NestSource source;
  source.id = row.id;
  source.title = row.title;
  source.path = row.subtitle;
  std::tie(source.width_in, source.height_in) = row_size_inches(areas, row);
  source.copies = std::max<std::int32_t>(row.quantity, 1);
  source.page_index = static_cast<std::int32_t>(row.page_index);
  source.page_count = row.page_count == 0 ? 1 : static_cast<std::int32_t>(row.page_count);

  const RuntimeFilePreviewMeta* found = find_row_file_meta(areas, row);
  const RuntimeFilePreviewMeta* meta = found != nullptr && found->valid ? found : nullptr;
  if (meta != nullptr) {
    if (!meta->path.empty()) source.path = meta->path;
    source.page_index = static_cast<std::int32_t>(meta->page);
    source.page_count = static_cast<std::int32_t>(meta->page_count);
    source.source_width_px = meta->width_px;
    source.source_height_px = meta->height_px;
    set_crop(source, to_crop_rect(meta->active_crop));
  }

  // A vector source is cut to its visible content and shrinks with it; an
  // auto-crop box is already part of the row's print size.
  if (vector && meta != nullptr && meta->width_px != 0 && meta->height_px != 0) {
    const CropRect active = to_crop_rect(meta->active_crop);
    const CropRect content = to_crop_rect(meta->detected_crop);
    const bool active_crops = crop_rect_fits(active, meta->width_px, meta->height_px);
    const bool content_crops = crop_rect_fits(content, meta->width_px, meta->height_px);
    const bool trim = !active_crops && content_crops;
    if (active_crops || content_crops) {
      const CropRect cut = clamp_crop_rect(meta->width_px, meta->height_px, active_crops ? active : content);
      if (!crop_rect_empty(cut)) {
        set_crop(source, cut);
        if (trim && source.width_in > 0.0f && source.height_in > 0.0f) {
          source.width_in = static_cast<float>(source.width_in * (static_cast<double>(cut.width) / meta->width_px));
          source.height_in =
              static_cast<float>(source.height_in * (static_cast<double>(cut.height) / meta->height_px));
        }
      }
    }
  }
  if (!include_rasters) return source;

  const ProcessedCropRecord* processed_crop = add_row_thumbnail(areas, source, row);

  const bool processed_ready = processed_preview_ready(areas, row.id);
  qtui::PreviewImage raster;
  std::size_t missed_ink = 0;
  if (meta != nullptr) {
    if (!processed_ready) {
      raster = find_cached_preview(areas, row.id);
    } else {
      raster = build_effect_preview_image(areas, row, *meta, {});
      if (!qtui::preview_image_is_valid(raster)) raster = source.thumbnail;
    }
  } else if (processed_ready) {
    raster = source.thumbnail;
  }

  if (qtui::preview_image_is_valid(raster)) {
    const auto w = static_cast<std::uint32_t>(raster.width);
    const auto h = static_cast<std::uint32_t>(raster.height);
    source.rgba = preview_image_to_rgba(raster);
    source.rgba_width = w;
    source.rgba_height = h;
    if (vector && meta != nullptr) {
      missed_ink =
          add_missed_ink(areas.workspace().images(), processed_source_for_row(areas, row, *meta), source);
    }
    CropRect raster_crop = fit_crop_to_target(areas, row, w, h, meta);
    const CropRect crop = source_crop(source);
    if (vector && !crop_rect_empty(crop) && source.source_width_px != 0 && source.source_height_px != 0) {
      const CropRect mapped = map_crop_rect_to_target(crop, source.source_width_px, source.source_height_px, w, h);
      if (!crop_rect_empty(mapped)) raster_crop = clamp_crop_rect(w, h, mapped);
    }
    // The processed crop was measured on an image of its own size: placed
    // unmapped, it could lie outside the raster.
    if (processed_crop != nullptr) {
      const CropRect measured{(*processed_crop)[0], (*processed_crop)[1], (*processed_crop)[2], (*processed_crop)[3]};
      raster_crop =
          clamp_crop_rect(w, h, map_crop_rect_to_target(measured, (*processed_crop)[4], (*processed_crop)[5], w, h));
    }
    source.rgba_crop = to_pixel_rect(raster_crop);
  }

  std::uint64_t key = (fnv1a_hash_seeded(row.id) ^ fnv1a_hash_seeded(source.path)) * kFnv1a64Prime;
  if (meta == nullptr) {
    key = ((fnv1a_hash_seeded(row.subtitle) ^ key) * kFnv1a64Prime) ^ row.page_index;
  } else {
    key = fnv1a_hash_seeded(processed_preview_state_text(areas, row, *meta)) ^ key;
  }
  key = key * kFnv1a64Prime ^ find_processed_preview_cache(areas, row.id, true);
  for (const std::uint64_t value : {std::uint64_t{source.rgba_width}, std::uint64_t{source.rgba_height},
                                    std::uint64_t{source.rgba_crop[0]}, std::uint64_t{source.rgba_crop[1]},
                                    std::uint64_t{source.rgba_crop[2]}, std::uint64_t{source.rgba_crop[3]}}) {
    key = key * kFnv1a64Prime ^ value;
  }
  // The outline of a raster with ink put back is another than the raster's own.
  if (missed_ink != 0) key = key * kFnv1a64Prime ^ missed_ink;
  key *= kFnv1a64Prime;
  source.rgba_signature = key == 0 ? 1 : key;
  return source;
}

}  // namespace qor::gui::runtime
