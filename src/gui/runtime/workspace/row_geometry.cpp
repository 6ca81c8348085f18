// Sizes, resolution and oversize of preparation rows, as the snapshot shows them.

#include "core/display_units.h"
#include "core/numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/row_geometry.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "settings/job_settings_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace qor::gui::runtime {
namespace {

// The processed crop when its rectangle and its source size are all non-zero.
const ProcessedCropRecord* usable_crop(const RowStores& stores, const std::string& row_id) {
  const ProcessedCropRecord* crop = stores.processed_crop(row_id);
  if (crop == nullptr) return nullptr;
  const auto& c = *crop;
  return c[2] != 0 && c[3] != 0 && c[4] != 0 && c[5] != 0 ? crop : nullptr;
}

// "%f" without the process locale: six decimals, a dot.
std::string fixed_six(double value) {
  // row_dpi_text passes at most 300, which takes ten characters, so the buffer is ample. to_chars
  // writes no terminator; the string's length comes from `end.ptr`.
  std::array<char, 64> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
  return std::string(buffer.data(), end.ptr);
}

}  // namespace

// Hands out the record without the checks of usable_crop, so a caller has to test for null and
// zero values itself.
const ProcessedCropRecord* find_row_processed_crop(const RuntimeAreas& areas,
                                                   const qtui::PreparationRow& row) {
  return areas.row_stores().processed_crop(row.id);
}

double fit_scale(double a, double b, double c, double d, double e, double f) {
  for (double v : {a, b, c, d, e, f}) {
    if (!positive_finite(v)) return 0.0;
  }
  const double p = a * c / e;
  const double q = b * d / f;
  // Positive finite inputs can still overflow to infinity or underflow to zero in the products,
  // hence the second check.
  if (!positive_finite(p) || !positive_finite(q)) return 0.0;
  return std::min(p, q);
}

// Falls from a stored override to the file metadata and then to an estimate from the thumbnail.
// row_effective_dpi and the oversize flag both build on this size.
std::pair<float, float> row_size_inches(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const ProcessedCropRecord* crop = areas.row_stores().processed_crop(row.id);
  // An override counts only with both sides positive; a half-filled one falls through to the
  // metadata.
  if (const RowSizeOverride* size = areas.row_stores().size_override(row.id);
      size != nullptr && size->width_in > 0 && size->height_in > 0) {
    return scale_size_by_processed_crop(crop, static_cast<float>(size->width_in),
                                        static_cast<float>(size->height_in));
  }
  if (const auto* meta = find_row_file_meta(areas, row); meta != nullptr && meta->valid) {
    if (usable_crop(areas.row_stores(), row.id) == nullptr) return {meta->width_in, meta->height_in};
    const float full_w = meta->width_px != 0 ? static_cast<float>(meta->width_px) / meta->dpi_x : meta->width_in;
    const float full_h = meta->height_px != 0 ? static_cast<float>(meta->height_px) / meta->dpi_y : meta->height_in;
    return scale_size_by_processed_crop(crop, full_w, full_h);
  }
  // Without metadata the row is taken as 4 in high with the thumbnail's proportions: 300 x 200
  // gives 6 x 4 in. A very narrow one is held at 1 in wide, and no thumbnail gives 4 x 4 in.
  const float ratio = row.thumbnail.height > 0
                          ? static_cast<float>(row.thumbnail.width) / static_cast<float>(row.thumbnail.height)
                          : 1.0f;
  return {std::max(4.0f * ratio, 1.0f), 4.0f};
}

// Divides the pixels of the printed content by the inches they cover and takes the weaker axis. 0
// stands for unknown when there is no valid metadata.
double row_effective_dpi(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const auto* meta = find_row_file_meta(areas, row);
  if (meta == nullptr || !meta->valid) return 0.0;
  double w = meta->width_px;
  double h = meta->height_px;
  double dpi_x = meta->dpi_x;
  double dpi_y = meta->dpi_y;
  // The AI-upscaled preview prints its own, larger pixels.
  if (const qtui::PreviewImage upscaled = find_cached_preview(areas, row.id);
      qtui::preview_image_is_valid(upscaled) && w != 0 && h != 0) {
    // Resolution grows with the pixels, so the native size in inches stays the same: 1000 px at
    // 100 dpi upscaled to 4000 px becomes 400 dpi, still 10 in.
    dpi_x *= upscaled.width / w;
    dpi_y *= upscaled.height / h;
    w = upscaled.width;
    h = upscaled.height;
  }
  const double fallback = std::min(dpi_x, dpi_y);
  const auto fallback_or_zero = positive_finite(fallback) ? fallback : 0.0;
  const auto [size_w, size_h] = row_size_inches(areas, row);
  if (!(size_w > 0 && size_h > 0)) return fallback_or_zero;

  double content_w = w;
  double content_h = h;
  // The processed crop takes precedence over the crop the metadata found, and without either the
  // whole image counts as content.
  if (const auto* crop = usable_crop(areas.row_stores(), row.id)) {
    content_w = (*crop)[2];
    content_h = (*crop)[3];
  } else if (meta->active_crop[2] > 0 && meta->active_crop[3] > 0) {
    CropRect crop = to_crop_rect(meta->active_crop);
    // The metadata's crop is in the file's own pixels, so it is mapped onto the upscaled image
    // before its size is compared with that image's resolution.
    if (w != meta->width_px || h != meta->height_px) {
      crop = map_crop_rect_to_target(crop, meta->width_px, meta->height_px, static_cast<std::uint32_t>(w),
                                     static_cast<std::uint32_t>(h));
    }
    if (!crop_rect_empty(crop)) {
      content_w = crop.width;
      content_h = crop.height;
    }
  }
  // fit_scale multiplies the resolution back in, so each axis comes to content pixels per printed
  // inch: 3000 px across 10 in is 300, 1000 px down 5 in is 200, and the result is 200.
  const double result = fit_scale(static_cast<float>(content_w / dpi_x), static_cast<float>(content_h / dpi_y), dpi_x,
                                  dpi_y, size_w, size_h);
  return positive_finite(result) ? result : fallback;
}

JobSettings effective_job_settings_for_row(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                           const JobSettings* base) {
  JobSettings settings = base != nullptr ? *base : load_job_settings(areas.settings().rip_settings());
  // A file inside a nest has its job settings stored under the nest's row, so its parent's id is
  // the key. row_exceeds_print_width must choose the key the same way.
  const std::string& key = row.row_kind() == qtui::PreparationRowKind::nest_file ? row.parent_id : row.id;
  if (const JobSettingsOverride* stored = areas.row_stores().job_settings(key)) {
    settings = normalize_job_settings(settings, *stored);
  }
  return settings;
}

bool row_exceeds_print_width(const RuntimeAreas& areas, const qtui::PreparationRow& row, float width_in,
                             float height_in, const JobSettings* base) {
  // Without an override the base settings say it: no copy of them per row,
  // which the snapshot would pay for every row of a long list.
  const std::string& key = row.row_kind() == qtui::PreparationRowKind::nest_file ? row.parent_id : row.id;
  const double sheet_width = base != nullptr && areas.row_stores().job_settings(key) == nullptr
                                 ? base->sheet_width_in
                                 : effective_job_settings_for_row(areas, row, base).sheet_width_in;
  // A zero or negative sheet width becomes 0.01 in, so practically every row with a size then
  // counts as oversize.
  const double limit = std::max<double>(sheet_width, 0.01);
  if (!positive_finite(width_in) || !positive_finite(height_in) || !positive_finite(limit)) return false;
  // Both sides must be too long, since a row whose shorter side fits can lie turned. On a 22 in
  // sheet 30 x 20 in passes and 30 x 23 in does not; the 0.005 in keeps rounding from flagging an
  // exact fit.
  return width_in > limit + 0.005 && height_in > limit + 0.005;
}

void update_row_oversize_flag(const RuntimeAreas& areas, qtui::PreparationRow& row,
                              const JobSettings* base) {
  if (!row.is_file_backed()) return;
  const auto [w, h] = row_size_inches(areas, row);
  row.oversize = row_exceeds_print_width(areas, row, w, h, base);
}

// Writes the resolution twice: rounded for reading, and as a tag with six decimals. An unknown
// resolution clears both, so no stale value stays.
void row_dpi_text(const RuntimeAreas& areas, qtui::PreparationRow& row) {
  const double a = row_effective_dpi(areas, row);
  if (!positive_finite(a)) {
    row.dpi_text.clear();
    row.dpi_tag.clear();
    return;
  }
  const double r = std::round(a);
  row.dpi_text = a >= 300.0 ? "300+" : std::to_string(static_cast<long long>(std::max(r, 1.0))) + " dpi";
  const double b = std::max(r, 1.0);
  // The tag is lifted to 72, 150 or 300 when rounding reaches that step, so it agrees with the
  // text: 149.7 reads "150 dpi" and is tagged 150.000000, while 149.2 reads "149 dpi" and keeps
  // 149.200000.
  const double c = b >= 300.0 ? 300.0 : b >= 150.0 ? std::max(a, 150.0) : b >= 72.0 ? std::max(a, 72.0) : a;
  row.dpi_tag = "dpi:" + fixed_six(c);
}

void refresh_row_size(const RuntimeAreas& areas, qtui::PreparationRow& row, const JobSettings* base) {
  if (!row.is_file_backed()) return;
  // A file the reader refused has no size, fit or resolution to show: its
  // card says only why it cannot be read.
  if (row.warning && !row.detail_text.empty()) {
    // The reason takes the place of the size, and the early return keeps the steps below from
    // filling the cleared fields again.
    row.size_text = row.detail_text;
    row.oversize = false;
    row.dpi_text.clear();
    row.dpi_tag.clear();
    return;
  }
  // Only a size backed by metadata is written out; otherwise the old text stays, so the thumbnail
  // estimate is not shown as a size. The oversize flag below does use that estimate.
  if (const auto* meta = find_row_file_meta(areas, row); meta != nullptr && meta->valid) {
    const auto [w, h] = row_size_inches(areas, row);
    if (w > 0 && h > 0) {
      row.size_text =
          format_display_size(w, h, parse_display_units(areas.settings().rip_settings().display_units), 2);
    }
  }
  update_row_oversize_flag(areas, row, base);
  row_dpi_text(areas, row);
}

}  // namespace qor::gui::runtime
