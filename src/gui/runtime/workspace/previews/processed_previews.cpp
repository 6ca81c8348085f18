// Processed previews of rows: which rows have one, the source a row's
// processing starts from, the synchronous thumbnail effect, the hint canvas
// and the body of the background task.

#include "core/logger.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/processed_previews.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qor::gui::runtime {
namespace {

bool file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(std::filesystem::path(path), ec) && !ec;
}

TransparencyEffectResult failed_effect(const qtui::PreviewImage& base) { return {base, false}; }

}  // namespace

bool ProductQtRuntimeService::processed_preview_ready(const std::string& row_id) const {
  if (!row_has_valid_metadata(row_id)) return false;
  return background_removal_rows.count(row_id) != 0 || knockout_rows.count(row_id) != 0 ||
         halftone_rows.count(row_id) != 0;
}

bool ProductQtRuntimeService::processed_crop_wanted(const std::string& row_id) const {
  // Read in place: a stored state may carry a large hint mask.
  const auto stored = row_effect_settings.find(row_id);
  if (stored == row_effect_settings.end()) {
    const PreviewEffectState defaults = default_preview_effect_settings();
    return defaults.image_processing.auto_crop_enabled || defaults.processed_crop_enabled;
  }
  return normalize_image_processing_settings(stored->second.image_processing).auto_crop_enabled ||
         stored->second.processed_crop_enabled;
}

ProcessedSource ProductQtRuntimeService::processed_source_for_row(const qtui::PreparationRow& row,
                                                                  const RuntimeFilePreviewMeta& meta) const {
  ProcessedSource source;
  source.path = meta.path.empty() ? row.thumbnail_path : meta.path;
  source.page_index = static_cast<std::int32_t>(meta.page);
  source.page_count = meta.page_count == 0 ? 1 : static_cast<std::int32_t>(meta.page_count);
  const AiUpscaleStateView ai = ai_upscale_state_of(*this, row.id);
  if (!ai.exists || (!ai.enabled && ai_upscale_rows.count(row.id) == 0)) return source;
  source.ai_upscale_requested = true;
  source.ai_upscale_busy = ai.busy;
  if (!ai.busy && file_exists(ai.output_path)) {
    source.path = ai.output_path;
    source.page_index = 0;
    source.page_count = 1;
    source.uses_ai_output = true;
  }
  return source;
}

qtui::PreviewImage ProductQtRuntimeService::row_preview_image(const qtui::PreparationRow& row) {
  if (!qtui::preview_image_is_valid(row.thumbnail)) return {};
  if (!processed_preview_ready(row.id)) return row.thumbnail;
  return apply_preview_transparency_effect(*this, row.id, row.thumbnail);
}

HintCanvas ProductQtRuntimeService::apply_background_hints_to_preview(const qtui::PreparationRow& row) {
  qtui::PreviewImage image = find_cached_preview(row.id);
  if (!qtui::preview_image_is_valid(image)) {
    const RuntimeFilePreviewMeta* meta = find_row_file_meta(row);
    if (meta != nullptr && meta->valid) image = seams_.workspace->cached_row_preview_image(*this, row, *meta);
  }
  if (!qtui::preview_image_is_valid(image)) image = row.thumbnail;
  HintCanvas canvas;
  if (!qtui::preview_image_is_valid(image)) return canvas;

  canvas.width = static_cast<std::uint32_t>(image.width);
  canvas.height = static_cast<std::uint32_t>(image.height);
  canvas.visible_rect = to_pixel_rect(fit_crop_to_target(row, canvas.width, canvas.height, find_row_file_meta(row)));
  canvas.pixels = preview_image_to_rgba(image);
  canvas.valid = canvas.pixels.size() >= static_cast<std::size_t>(canvas.width) * canvas.height * 4;
  return canvas;
}

TransparencyEffectResult apply_transparency_effect_async(WorkspaceSeam& workspace, const TransparencyEffectJob& job) {
  const qtui::PreviewImage& base = job.base;
  if (!qtui::preview_image_is_valid(base)) return {qtui::PreviewImage{}, true};
  if (!job.background && !job.knockout && !job.halftone) return {base, true};

  const auto width = static_cast<std::uint32_t>(base.width);
  const auto height = static_cast<std::uint32_t>(base.height);
  std::vector<std::uint8_t> rgba;
  try {
    rgba = preview_image_to_rgba(base);
    if (job.background) {
      BackgroundRemovalResult removed =
          workspace.remove_background(rgba, width, height, apply_effect_settings_to_preview(job.effects, true, true));
      if (!removed.success || removed.rgba.empty()) {
        Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: async preview background removal failed for ", job.row_id,
                    ": ", removed.error.empty() ? std::string("unknown error") : removed.error);
        return failed_effect(base);
      }
      rgba = std::move(removed.rgba);
    }
    if (job.knockout || job.halftone) {
      std::string error;
      if (!workspace.apply_transparency_effect(
              rgba, width, height, effect_preview_settings(job.effects.image_processing, job.knockout, job.halftone),
              &error)) {
        Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: async preview transparency effect failed for ",
                    job.row_id, ": ", error.empty() ? std::string("unknown error") : error);
        return failed_effect(base);
      }
    }
  } catch (const std::exception& e) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: async preview effect failed for ", job.row_id, ": ", e.what());
    return failed_effect(base);
  } catch (...) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: async preview effect failed for ", job.row_id,
                ": unknown error");
    return failed_effect(base);
  }
  qtui::PreviewImage processed = preview_image_from_rgba(rgba, base.width, base.height, base);
  if (!qtui::preview_image_is_valid(processed)) return failed_effect(base);
  return {std::move(processed), true};
}

}  // namespace qor::gui::runtime
