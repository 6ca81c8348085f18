// The file a laid-out row is ripped from: its plain source, the AI-upscaled
// output, or a PNG of its processed image (effects and crop as the preview
// shows them) in the "rip_sources" cache folder.

#include "core/fnv1a.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "imaging/png/png_io.h"
#include "imaging/probe/image_meta_probe.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

namespace qor::gui::runtime {
namespace {

constexpr char kAiBusy[] = "RIP is waiting for AI upscale to finish.";
constexpr char kAiMissing[] = "AI upscale output is not available for RIP.";

// Inches as the key takes them: ten-thousandths, halves away from zero.
std::uint64_t ten_thousandths(float inches) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(inches) * 10000.0));
}

// The upscaling checks shared by both paths; empty when the RIP may go on.
std::string ai_upscale_refusal(const ProcessedSource& source) {
  if (!source.ai_upscale_requested) return {};
  if (source.ai_upscale_busy) return kAiBusy;
  if (!source.uses_ai_output) return kAiMissing;
  return {};
}

}  // namespace

std::string processed_rip_source_path(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                      const RuntimeFilePreviewMeta& meta, const ProcessedSource& source) {
  std::uint64_t h = fnv1a_hash_seeded(row.id);
  h = fnv1a64_word(h, find_processed_preview_cache(areas, row.id, true));
  h = fnv1a64_word(fnv1a_hash_seeded(source.path), h);
  h = fnv1a64_word(fnv1a_hash_seeded(make_source_cache_key(source.path)), h);
  h = fnv1a64_word(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(source.page_index)));
  h = fnv1a64_word(h, meta.page);
  for (const std::uint32_t v : meta.active_crop) h = fnv1a64_word(h, v);
  const auto [width_in, height_in] = row_size_inches(areas, row);
  h = fnv1a64_word(h, ten_thousandths(width_in));
  h = fnv1a64_word(h, ten_thousandths(height_in));
  return (processed_preview_cache_dir(true) / "rip_sources" / ("rip_source_" + std::to_string(h) + ".png")).string();
}

ResolvedRipSource write_processed_rip_source_png(RuntimeAreas& areas, const std::string& row_id,
                                                 const RuntimeFilePreviewMeta& meta) {
  ResolvedRipSource resolved;
  const qtui::PreparationRow* found = find_preparation_row(areas, row_id);
  if (found == nullptr) {
    resolved.error = "Processed RIP source image is not available.";
    return resolved;
  }
  const qtui::PreparationRow row = *found;
  const ProcessedSource source = processed_source_for_row(areas, row, meta);
  if (std::string refusal = ai_upscale_refusal(source); !refusal.empty()) {
    resolved.error = std::move(refusal);
    return resolved;
  }
  // Cut to the row's processed crop when it has one. Without one the image
  // stays whole: a trim would change the size the placement prints at.
  const bool cut = areas.row_stores().processed_crop(row_id) != nullptr;
  const ProcessedImage image = processed_preview_image(areas, row, meta, cut);
  if (image.pixels.empty() || image.width == 0 || image.height == 0) {
    // A failed effect arrives here as its own text, so the job is refused
    // rather than printed without it.
    resolved.error = image.message.empty() ? std::string("Processed RIP source image is not available.")
                                           : image.message;
    return resolved;
  }
  const std::filesystem::path path = processed_rip_source_path(areas, row, meta, source);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec || !std::filesystem::is_directory(path.parent_path(), ec)) {
    resolved.error = "Cannot create processed RIP source cache folder.";
    return resolved;
  }
  std::string error;
  if (!write_png_file(path.string(), image.width, image.height, 300.0f, image.pixels, &error)) {
    resolved.error = error.empty() ? std::string("Processed RIP source PNG could not be written.") : error;
    return resolved;
  }
  resolved.source_path = path.string();
  resolved.width_px = image.width;
  resolved.height_px = image.height;
  resolved.cut_to_print_area = cut;
  return resolved;
}

ResolvedRipSource prepare_processed_rip_source(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                               const RuntimeFilePreviewMeta& meta) {
  ResolvedRipSource resolved;
  resolved.source_path = meta.path.empty() ? row.thumbnail_path : meta.path;
  resolved.page = static_cast<std::int32_t>(meta.page);
  resolved.page_count = meta.page_count == 0 ? 1 : static_cast<std::int32_t>(meta.page_count);
  resolved.crop = to_crop_rect(meta.active_crop);
  resolved.width_px = meta.width_px;
  resolved.height_px = meta.height_px;
  if (resolved.source_path.empty()) {
    resolved.error = "Selected RIP item has no source path.";
    return resolved;
  }
  const ProcessedSource source = processed_source_for_row(areas, row, meta);
  if (source.ai_upscale_requested && source.ai_upscale_busy) {
    resolved.error = kAiBusy;
    return resolved;
  }
  if (processed_preview_ready(areas, row.id)) return write_processed_rip_source_png(areas, row.id, meta);
  if (source.ai_upscale_requested && !source.uses_ai_output) {
    resolved.error = kAiMissing;
    return resolved;
  }
  if (source.uses_ai_output) {
    const CropRect crop = resolved.crop;
    resolved.source_path = source.path;
    resolved.page = 0;
    resolved.page_count = 1;
    resolved.crop = CropRect{};
    resolved.width_px = 0;
    resolved.height_px = 0;
    if (crop.width != 0 && crop.height != 0) {
      // The crop is in source pixels; the upscaled file has more of them.
      const RuntimeFilePreviewMeta upscaled =
          probe_preview_metadata(source.path, 0, areas.settings().image_processing());
      resolved.width_px = upscaled.width_px;
      resolved.height_px = upscaled.height_px;
      const CropRect mapped =
          map_crop_rect_to_target(crop, meta.width_px, meta.height_px, upscaled.width_px, upscaled.height_px);
      const bool usable = upscaled.width_px != 0 && upscaled.height_px != 0 && meta.width_px != 0 &&
                          meta.height_px != 0 && mapped.width != 0 && mapped.height != 0;
      resolved.crop = usable ? mapped : crop;
    } else {
      // Only its size, for a layout's crop: the header says it.
      try {
        const ImageMeta upscaled = probe_image_meta(source.path);
        resolved.width_px = upscaled.width;
        resolved.height_px = upscaled.height;
      } catch (const std::exception&) {
        // Unknown: a layout's crop then stays on the row's own crop.
      }
    }
  }
  return resolved;
}

}  // namespace qor::gui::runtime
