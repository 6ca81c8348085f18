// Processed previews of rows: which rows have one, the source a row's
// processing starts from, the synchronous thumbnail effect, the hint canvas,
// the background task that computes one, its completion poll and the
// lookups in memory and on disk.

#include "ai/background/background_removal.h"
#include "core/logger.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/preview_files.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "rip/screening/transparency_effect.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace qor::gui::runtime {
namespace {

// An empty path or a failed lookup counts as absent, and no exception leaves the function.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(std::filesystem::path(path), ec) && !ec;
}

// A processed preview read back from the disk cache, or an empty image.
qtui::PreviewImage load_cached_processed_preview(const std::string& path) {
  if (path.empty()) return {};
  qtui::PreviewImage image = load_preview_image_file(path);
  // A missing or damaged file ends up as an empty image, so callers test validity alone and then
  // compute the preview or use their fallback.
  return qtui::preview_image_is_valid(image) ? image : qtui::PreviewImage{};
}

}  // namespace

bool processed_preview_ready(const RuntimeAreas& areas, const std::string& row_id) {
  // The metadata check comes first, so a row with an effect switched on still has no processed
  // preview until its metadata is valid.
  if (!row_has_valid_metadata(areas, row_id)) return false;
  return areas.row_stores().has_transparency_effect(row_id);
}

bool processed_crop_wanted(const RuntimeAreas& areas, const std::string& row_id) {
  // Read in place: a stored state may carry a large hint mask.
  const PreviewEffectState* stored = areas.row_stores().effect_settings(row_id);
  // A row without stored settings follows the defaults, and either of the two flags is enough, as
  // for a stored state.
  if (stored == nullptr) {
    const PreviewEffectState defaults = default_preview_effect_settings(areas);
    return defaults.image_processing.auto_crop_enabled || defaults.processed_crop_enabled;
  }
  return normalize_image_processing_settings(stored->image_processing).auto_crop_enabled ||
         stored->processed_crop_enabled;
}

ProcessedSource processed_source_for_row(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                         const RuntimeFilePreviewMeta& meta) {
  ProcessedSource source;
  source.path = meta.path.empty() ? row.thumbnail_path : meta.path;
  source.page_index = static_cast<std::int32_t>(meta.page);
  // An unknown count of 0 becomes 1, so the source has at least one page.
  source.page_count = meta.page_count == 0 ? 1 : static_cast<std::int32_t>(meta.page_count);
  const AiUpscaleStateView ai = ai_upscale_state_of(areas, row.id);
  // Here the request flags are still at their initial values and the original file is the source.
  if (!ai.exists || (!ai.enabled && !areas.row_stores().has_effect(RowEffect::ai_upscale, row.id))) return source;
  // Set even when the output cannot be used yet, so the caller can tell an original chosen on
  // purpose from one standing in for an upscale.
  source.ai_upscale_requested = true;
  source.ai_upscale_busy = ai.busy;
  // Asks for the file on disk but not for a valid preview image in memory, unlike ai_output_ready.
  if (!ai.busy && file_exists(ai.output_path)) {
    source.path = ai.output_path;
    // The upscaled output is treated as a single image, so the page of the original no longer
    // applies.
    source.page_index = 0;
    source.page_count = 1;
    source.uses_ai_output = true;
  }
  return source;
}

qtui::PreviewImage row_preview_image(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  // Without a thumbnail there is nothing to apply effects to, and the result is empty.
  if (!qtui::preview_image_is_valid(row.thumbnail)) return {};
  if (!processed_preview_ready(areas, row.id)) return row.thumbnail;
  // Computed within this call, not on a task, so its cost falls on the UI thread.
  return apply_preview_transparency_effect(areas, row.id, row.thumbnail);
}

HintCanvas apply_background_hints_to_preview(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  // Tries the images in order of preference; each later step runs only while no valid image was
  // found.
  qtui::PreviewImage image = find_cached_preview(areas, row.id);
  if (!qtui::preview_image_is_valid(image)) {
    const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
    // Passes a copy of the metadata, since the call may change `areas`, which `meta` was looked up
    // in.
    if (meta != nullptr && meta->valid) image = detail_preview_for_row(areas, row, RuntimeFilePreviewMeta(*meta));
  }
  if (!qtui::preview_image_is_valid(image)) image = row.thumbnail;
  HintCanvas canvas;
  if (!qtui::preview_image_is_valid(image)) return canvas;

  canvas.width = static_cast<std::uint32_t>(image.width);
  canvas.height = static_cast<std::uint32_t>(image.height);
  // The rectangle is in pixels of this very image, so width and height have to be set first.
  canvas.visible_rect =
      to_pixel_rect(fit_crop_to_target(areas, row, canvas.width, canvas.height, find_row_file_meta(areas, row)));
  canvas.pixels = preview_image_to_rgba(image);
  // Four bytes per pixel: 100 x 50 needs 20000. The cast makes the product size_t, so a large
  // image does not overflow 32 bits.
  canvas.valid = canvas.pixels.size() >= static_cast<std::size_t>(canvas.width) * canvas.height * 4;
  return canvas;
}

qtui::PreviewImage processed_detail_preview_for_row(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                                    const RuntimeFilePreviewMeta& meta) {
  qtui::PreviewImage base = find_cached_preview(areas, row.id);
  if (!qtui::preview_image_is_valid(base)) base = detail_preview_for_row(areas, row, meta);
  // With no detail image at all, the thumbnail with its effects is the best that can be shown.
  if (!qtui::preview_image_is_valid(base)) return row_preview_image(areas, row);
  if (!processed_preview_ready(areas, row.id)) return base;

  // The key leaves the hints out, so a new stroke reuses the computed image instead of starting
  // another task.
  std::string key = processed_preview_cache_key(areas, row, meta, false);
  if (const qtui::PreviewImage* cached = areas.workspace().images().processed().find(key);
      cached != nullptr && qtui::preview_image_is_valid(*cached)) {
    return apply_background_hints_preview(areas, row.id, base, *cached, key);
  }
  std::string cache_file = processed_preview_cache_file(areas, row.id, meta, false);
  if (qtui::PreviewImage loaded = load_cached_processed_preview(cache_file); qtui::preview_image_is_valid(loaded)) {
    // The image read from disk takes over these fields from the base, so it stands in for the same
    // preview as the base does.
    loaded.reserved_key = base.reserved_key;
    loaded.reserved_page = base.reserved_page;
    loaded.reserved_count = base.reserved_count;
    loaded.reserved_flags = base.reserved_flags;
    // Stored before the hints are painted in: the memory cache holds the plain result, and the
    // next refresh need not read the disk.
    areas.workspace().images().processed().store(key, loaded);
    return apply_background_hints_preview(areas, row.id, base, loaded, key);
  }
  // A task for the same key is already running. Without this test each refresh before its end
  // would start another one.
  if (areas.workspace().processed_tasks().count(key) != 0) return base;

  // The job holds its own copy of the image and settings, so the task needs nothing from `areas`
  // while the UI thread goes on changing it.
  TransparencyEffectJob job;
  job.row_id = row.id;
  job.base = base;
  job.effects = row_preview_effect_settings(areas, row.id);
  // The task works on the plain effect; hints are painted in afterwards.
  job.effects.background_removal.hint_mask_width = 0;
  job.effects.background_removal.hint_mask_height = 0;
  job.effects.background_removal.hint_mask.clear();
  // clear() alone keeps the capacity; this asks for the memory of a large mask to be given back
  // while the task waits or runs.
  job.effects.background_removal.hint_mask.shrink_to_fit();
  job.effects.hint_revision = 0;
  const RowEffects effects = areas.row_stores().effects(row.id);
  job.background = effects.background_removal;
  job.knockout = effects.knockout;
  job.halftone = effects.halftone;

  PendingProcessedPreview pending;
  // Key and file name are fixed at the start. If the settings change meanwhile, the result is
  // still filed under the settings it was made with.
  pending.key = key;
  pending.cache_file = std::move(cache_file);
  pending.row_id = row.id;
  pending.future = launch_preview_task<TransparencyEffectResult>(
      areas.workspace().task_launcher(),
      [job = std::move(job)]() mutable { return run_processed_preview_task(std::move(job)); },
      pending.runner);
  // `key` is moved from here on. The entry is what the count() test above finds on the next
  // refresh.
  areas.workspace().add_processed_task(std::move(key), std::move(pending));
  // The unprocessed image bridges the time until refresh_processed_crops stores the result and
  // rebuilds the preview.
  return base;
}

qtui::PreviewImage build_effect_preview_image(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                                                      const RuntimeFilePreviewMeta& meta,
                                                                      const qtui::PreviewImage& fallback) {
  // `areas` is const here: an image loaded from disk is returned without being put in memory, and
  // no hints are painted in.
  if (!processed_preview_ready(areas, row.id)) return fallback;
  if (const qtui::PreviewImage* cached =
          areas.workspace().images().processed().find(processed_preview_cache_key(areas, row, meta, false));
      cached != nullptr && qtui::preview_image_is_valid(*cached)) {
    return *cached;
  }
  qtui::PreviewImage loaded = load_cached_processed_preview(processed_preview_cache_file(areas, row.id, meta, false));
  return qtui::preview_image_is_valid(loaded) ? loaded : fallback;
}

void refresh_processed_crops(RuntimeAreas& areas) {
  // A set, so a row with two finished tasks, say for old and new settings, has its crop measured
  // once.
  std::set<std::string> stored_rows;
  for (PendingProcessedPreview& pending : areas.workspace().take_finished_processed_tasks()) {
    TransparencyEffectResult result;
    try {
      // get() rethrows what the task threw, so one failed task must be caught here or the
      // remaining results would be lost.
      result = pending.future.get();
    } catch (const std::exception&) {
      // A task that never ran has no result; the next refresh starts another.
      result.effects_ok = false;
    }
    // A result with a failed effect (the other effects applied, as the
    // thumbnail shows them) is kept in memory, so the detail preview matches
    // the card and the failure is not recomputed on every refresh until the
    // effects change. It is not written: the disk copy would outlive the
    // cause, a model installed later for instance.
    if (qtui::preview_image_is_valid(result.image) && find_preparation_row(areas, pending.row_id) != nullptr) {
      // The file is written before the image is moved into the memory cache below. A failed write
      // costs only the disk copy.
      if (result.effects_ok && !pending.cache_file.empty()) {
        (void)write_preview_image_png(result.image, pending.cache_file);
      }
      areas.workspace().images().processed().store(pending.key, std::move(result.image));
      stored_rows.insert(pending.row_id);
    }
  }
  // With nothing stored no rebuild happens, so idle polls stay cheap.
  if (stored_rows.empty()) return;
  // The crops are measured before the rebuild, so that the rebuilt preview can use the new ones.
  for (const std::string& row_id : stored_rows) processed_crop_for_row(areas, row_id);
  rebuild_preview_from_selection(areas);
}

TransparencyEffectResult apply_preview_effects(std::string_view row_id, const qtui::PreviewImage& base,
                                               const PreviewEffectState& effects, bool background, bool knockout,
                                               bool halftone, std::string_view log_name) {
  // Having no input counts as success with an empty image; callers test the validity of the image
  // as well as `effects_ok`.
  if (!qtui::preview_image_is_valid(base)) return {qtui::PreviewImage{}, true, {}};
  // With no effect on, the base comes back as it is, without a trip through RGBA.
  if (!background && !knockout && !halftone) return {base, true, {}};

  // Starts as the unchanged base, so an early return still hands back a usable image.
  TransparencyEffectResult result{base, true, {}};
  // Keeps the text of the first failure: if background removal fails and the transparency effect
  // after it does too, `failure` names the former.
  const auto note_failure = [&result](const std::string& text) {
    if (result.effects_ok) result.failure = text.empty() ? std::string("unknown error") : text;
    result.effects_ok = false;
  };
  // Discards partial work and returns the base. It moves `result` out, so the caller has to return
  // its value at once and not use `result` again.
  const auto fail = [&](const std::string& text) {
    note_failure(text);
    result.image = base;
    return std::move(result);
  };
  const auto warn = [&](std::string_view what, const std::string& text) {
    Logger::log(LogLevel::warn, "ProductGuiRuntimeMain: ", log_name, " ", what, " failed for ", row_id, ": ",
                text.empty() ? std::string("unknown error") : text);
  };

  const auto width = static_cast<std::uint32_t>(base.width);
  const auto height = static_cast<std::uint32_t>(base.height);
  std::vector<std::uint8_t> rgba;
  try {
    rgba = preview_image_to_rgba(base);
    if (rgba.empty()) return result;
    // Runs before knockout and halftone, so these work on the pixels that background removal has
    // already made transparent.
    if (background) {
      // Hints are asked for here, but a job from processed_detail_preview_for_row has an emptied
      // mask and so gets the plain effect.
      BackgroundRemovalResult removed =
          qor::remove_background(rgba, width, height, apply_effect_settings_to_preview(effects, true, true));
      if (removed.success && !removed.rgba.empty()) {
        rgba = std::move(removed.rgba);
      } else {
        // The other effects still show on the pixels as they were.
        warn("background removal", removed.error);
        // Only notes the failure and goes on, so the final image can hold a halftone while
        // `effects_ok` is false.
        note_failure(removed.error);
      }
    }
    if (knockout || halftone) {
      std::string error;
      // Unlike a failed background removal, a failure here ends the run with the base image, and a
      // removal that had worked is given up too.
      if (!qor::apply_transparency_effect(rgba, width, height,
                                          effect_preview_settings(effects.image_processing, knockout, halftone),
                                          nullptr, &error)) {
        warn("transparency effect", error);
        return fail(error);
      }
    }
  } catch (const std::exception& e) {
    // Running out of memory on a large image, for instance, becomes an ordinary failed result
    // instead of leaving the function as an exception.
    warn("effect", e.what());
    return fail(e.what());
  } catch (...) {
    // Catches what does not derive from std::exception; the empty text is reported as "unknown
    // error".
    warn("effect", {});
    return fail({});
  }
  qtui::PreviewImage processed = preview_image_from_rgba(rgba, base.width, base.height, base);
  // Pixels that cannot be turned back into an image count as a failure, so the caller still gets
  // the base and not an empty image.
  if (!qtui::preview_image_is_valid(processed)) return fail("the effect gave no image");
  result.image = std::move(processed);
  return result;
}

// Uses the same steps as a direct call of apply_preview_effects; the name passed last only marks
// its warnings in the log.
TransparencyEffectResult apply_transparency_effect_async(const TransparencyEffectJob& job) {
  return apply_preview_effects(job.row_id, job.base, job.effects, job.background, job.knockout, job.halftone,
                               "async preview");
}

}  // namespace qor::gui::runtime
