// The AI-upscaled preview of a file row: the row action that turns it on
// (from the upscale cache, or by running the upscaler on a task) and off,
// the task body, the poll that applies finished runs, the hint masks that
// follow the shown image, and the reset when a preview feature refuses a
// row's file.
//
// While a row's preview is on and its image ready, the image also sits in
// preview_cache under the row id, so that every preview of the row finds it
// through find_cached_preview; on every other change it is taken out.

#include "ai/background/background_hints.h"
#include "ai/background/onnx_session_cache.h"
#include "ai/upscale/ai_upscale_cache.h"
#include "ai/upscale/ai_upscale_request.h"
#include "ai/upscale/ai_upscale_run.h"
#include "ai/upscale/realesrgan_runtime.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/workspace/preview_effect_defaults.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "platform/file_probe.h"
#include "rip/screening/transparency_effect.h"

#include <exception>
#include <utility>

namespace qor::gui::runtime {
namespace {

using Service = RuntimeAreas;

// Result key shared by the three successful outcomes of the toggle: turned off, loaded from cache
// and started. Refusals carry keys of their own.
constexpr const char* kKey = "product_gui_runtime.preview_ai";
constexpr const char* kCancelled = "AI upscale cancelled.";
// Used twice: as the message when a decode fails without an error text, and as the fallback handed
// to finish on the cache path.
constexpr const char* kCannotRender = "cannot render AI-upscaled preview";
constexpr const char* kLoadedFromCache = "AI-upscaled preview loaded from cache.";
// Compared with source_format in the row's metadata, so it must stay equal to the value stored
// there for a PDF page.
constexpr std::uint8_t kPdfPageFormat = 3;

// The row's image goes into preview_cache exactly while the preview is on,
// not busy and valid.
void publish_ai_upscale_image(Service& service, const std::string& row_id) {
  // The stored state alone decides, so this can be called after any change, and a call too many
  // does no harm.
  const AiUpscalePreviewState* state = service.workspace().ai_upscales().find(row_id);
  if (state == nullptr || !state->enabled || state->busy || !qtui::preview_image_is_valid(state->image)) {
    service.workspace().images().drop_upscaled(row_id);
    return;
  }
  // The entry is built ready to use, since only a finished and valid image gets this far. It
  // carries the generation of its run and the cache file as its key.
  PreviewCacheEntry entry;
  entry.ready = true;
  entry.loading = false;
  entry.generation = state->generation;
  entry.key = state->cache_path;
  entry.label = "ai upscale preview";
  entry.image = state->image;
  service.workspace().images().publish_upscaled(row_id, std::move(entry));
}

// A refusal that the snapshot shows: the state keeps the text, the preview is rebuilt.
qtui::CommandResult refuse(Service& service, const std::string& row_id, std::string message, const char* key) {
  // The text is needed again for the result, so it is moved only in the last line.
  service.workspace().ai_upscales().refuse(row_id, message);
  rebuild_preview_from_selection(service);
  return qtui::make_failed_command_result(std::move(message), key);
}

}  // namespace

// Turns the preview off if it is on or still being made, and otherwise tries to turn it on.
// Turning on goes through the checks, the choice of scale and the cache key, and then either shows
// a usable cache file at once or starts a task whose result apply_ai_upscale_completion picks up
// later.
qtui::CommandResult toggle_ai_upscale_preview_for_row(RuntimeAreas& areas, const std::string& row_id,
                                                      const qtui::UiWindowContext& context) {
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  const RuntimeFilePreviewMeta* meta = row == nullptr ? nullptr : find_row_file_meta(areas, *row);
  if (meta == nullptr || !meta->valid) {
    return qtui::make_failed_command_result("AI upscale target row is missing or has no metadata.",
                                            "product_gui_runtime.preview_ai_target_missing");
  }
  // The refusal also clears the effects already set on the row, so none stays on for a file that
  // cannot have them.
  if (meta->has_extra_channels) {
    drop_preview_caches_for_source(areas, row_id);
    return qtui::make_failed_command_result("AI upscale preview is disabled for spot or extra-channel files.",
                                            "product_gui_runtime.preview_ai_multichannel_unsupported");
  }

  AiUpscalePreviews& upscales = areas.workspace().ai_upscales();
  // Busy counts as on, so the same action that starts a run also cancels it.
  if (const AiUpscalePreviewState& state = upscales.track(row_id); state.busy || state.enabled) {
    const bool was_busy = upscales.turn_off(row_id);
    areas.row_stores().set_effect(RowEffect::ai_upscale, row_id, false);
    // The state is already off here, so this call takes the upscaled image out of preview_cache.
    // It has to happen before the masks are fitted and the preview is rebuilt, as both should work
    // with the image now shown.
    publish_ai_upscale_image(areas, row_id);
    areas.workspace().images().processed().clear();
    resample_row_hint_masks(areas, row_id);
    rebuild_preview_from_selection(areas);
    return succeeded(areas, was_busy ? "AI upscale preview cancelled." : "AI-upscaled preview disabled.", kKey);
  }

  // The guard is asked only when turning on, so a pending mandatory update does not keep an
  // operator from switching the preview off. A nonzero status means the guard refused.
  if (qtui::CommandResult guard = mandatory_update_guard(areas, context, "AI upscale"); guard.status != 0) {
    return guard;
  }

  // A cancelled run may take a while to stop. Until its task has finished, a new one is refused,
  // so that two runs for one row do not overlap.
  if (!upscales.drop_finished_task(row_id)) {
    return qtui::make_failed_command_result("AI upscale is still finishing for this print.",
                                            "product_gui_runtime.preview_ai_busy");
  }

  const auto [print_w, print_h] = row_size_inches(areas, *row);
  const ImageProcessingSettings settings = ai_upscale_preview_settings(areas.settings().image_processing());
  AiUpscaleDecisionInput input;
  input.settings = settings;
  input.source_width_px = meta->width_px;
  input.source_height_px = meta->height_px;
  input.print_width_in = print_w;
  input.print_height_in = print_h;
  // The operator asked for the upscale explicitly, so the decision is made as a forced one. It can
  // still say no, which is handled below.
  input.forced = true;
  const AiUpscaleDecision decision = decide_ai_upscale(input);
  if (meta->source_format == kPdfPageFormat || !decision.upscale) {
    // A page of a PDF is never upscaled; the forced decision's reason
    // ("Forced AI upscale.") would not tell the operator why.
    std::string message = meta->source_format == kPdfPageFormat || decision.reason.empty()
                              ? std::string("AI upscale preview is unavailable.")
                              : decision.reason;
    return refuse(areas, row_id, std::move(message), "product_gui_runtime.preview_ai_unavailable");
  }

  // The path in the metadata comes first; the row's thumbnail path stands in only when that is
  // empty.
  const std::string source_path = !meta->path.empty() ? meta->path : row->thumbnail_path;
  std::uint64_t source_size = 0;
  std::int64_t write_ticks = 0;
  std::uint64_t write_time_ns = 0;
  // Both calls must succeed, because size and modification time are parts of the cache key. The
  // ticks only fill the first call's output; the key uses the nanoseconds.
  if (!file_size_and_write_time(source_path, source_size, write_ticks) ||
      !file_mtime_unix_nanoseconds(source_path, write_time_ns)) {
    return refuse(areas, row_id, "cannot read source file identity", "product_gui_runtime.preview_ai_source_identity");
  }

  const AiUpscaleScaleChoice choice = choose_ai_upscale_scale(meta->width_px, meta->height_px, 4, 4, 0, 0);
  // The choice supplies the model and the scale for both the key and the run, so there is nothing
  // to go on with when it fails.
  if (!choice.ok) {
    std::string message = !choice.error.empty() ? choice.error : std::string("AI upscale output is too large.");
    return refuse(areas, row_id, std::move(message), "product_gui_runtime.preview_ai_output_size");
  }

  // The key gathers all that the result depends on here. A source saved again, another print size
  // or a different model therefore gives a different key.
  AiUpscaleCacheKey key;
  key.source_path = source_path;
  key.source_size_bytes = source_size;
  key.source_write_time = write_time_ns;
  key.source_width_px = meta->width_px;
  key.source_height_px = meta->height_px;
  key.print_width_in = print_w;
  key.print_height_in = print_h;
  key.settings = settings;
  key.model = choice.model;
  key.scale = choice.scale;
  const std::string cache_file = ai_upscale_cache_file_path(key);
  const bool usable = ai_upscale_cache_file_is_usable(cache_file);

  // All the refusals come before this line, so none of them leaves a run begun. The generation
  // returned goes into the completion and the task slot, which ties a result to the run it belongs
  // to.
  const std::uint64_t generation = upscales.begin(row_id, cache_file);
  // The effect is marked as on before the outcome is known. The cache path below and
  // apply_ai_upscale_completion take it back if the image cannot be shown.
  areas.row_stores().set_effect(RowEffect::ai_upscale, row_id, true);
  publish_ai_upscale_image(areas, row_id);
  areas.workspace().images().processed().clear();

  if (usable) {
    // One detail decode on the UI thread instead of a task.
    const AiUpscalePreviewState& shown = *upscales.finish(
        row_id,
        run_ai_upscale_preview_task(source_path, cache_file, settings, meta->width_px, meta->height_px, choice.model,
                                    choice.scale, generation, true, nullptr),
        kCannotRender);
    // Whether the preview is still enabled after finish tells success from failure, and everything
    // below depends on it.
    const bool ok = shown.enabled;
    if (!ok) areas.row_stores().set_effect(RowEffect::ai_upscale, row_id, false);
    publish_ai_upscale_image(areas, row_id);
    // The upscaled image usually has other dimensions than the source, so the hint masks are
    // fitted to the image now shown.
    resample_row_hint_masks(areas, row_id);
    if (ok) {
      areas.runtime_state().push_message("[OK] AI upscale preview loaded from cache: " + shown.cache_path);
      areas.runtime_state().set_status_text(kLoadedFromCache);
    } else {
      areas.runtime_state().push_message("[WARN] " + shown.message);
      areas.runtime_state().set_status_text(shown.message);
    }
    rebuild_preview_from_selection(areas);
    // A cache file that cannot be shown is a failure, not a load.
    if (!ok) return qtui::make_failed_command_result(shown.message, "product_gui_runtime.preview_ai_render_failed");
    return succeeded(areas, kLoadedFromCache, kKey);
  }

  AiUpscalePreviewTaskSlot slot;
  slot.generation = generation;
  // The flag is shared by the slot and the task, so either can go first without leaving the other
  // with a dangling pointer.
  slot.cancel = std::make_shared<std::atomic<bool>>(false);
  // Everything the task needs is captured by value. The row and metadata pointers belong to the
  // stores and could be invalid by the time the task runs.
  slot.result = launch_preview_task<RuntimeAiUpscaleCompletion>(
      areas.workspace().task_launcher(),
      [source_path, cache_file, settings, width = meta->width_px,
       height = meta->height_px, model = choice.model, scale = choice.scale, generation,
       cancel = slot.cancel] {
        return run_ai_upscale_preview_task(source_path, cache_file, settings, width, height, model, scale,
                                           generation, false, cancel);
      },
      slot.runner);
  upscales.start(row_id, std::move(slot));
  rebuild_preview_from_selection(areas);
  return succeeded(areas, "AI upscale preview started.", kKey);
}

// Produces the upscaled image and reports every outcome in the returned completion. It works only
// on its arguments and not on the runtime areas, so it can run on a task or, for a cache file,
// directly on the UI thread. With from_cache set, the upscaler is skipped and only output_path is
// decoded.
RuntimeAiUpscaleCompletion run_ai_upscale_preview_task(std::string source_path, std::string output_path,
                                                       ImageProcessingSettings settings, std::uint32_t width_px,
                                                       std::uint32_t height_px, std::string model, std::int32_t scale,
                                                       std::uint64_t generation, bool from_cache, SharedFlag cancel) {
  RuntimeAiUpscaleCompletion completion;
  completion.generation = generation;
  completion.output_path = output_path;
  completion.from_cache = from_cache;
  // A null flag means the run cannot be cancelled, which is how the cache path calls this
  // function.
  const auto cancelled = [&cancel] { return cancel && cancel->load(); };
  try {
    // A run cancelled while it was still waiting ends here, before the session cache is emptied or
    // the upscaler started.
    if (cancelled()) {
      completion.message = kCancelled;
      return completion;
    }
    if (from_cache) {
      // A cache file stands for a run that already succeeded, so the completion looks the same to
      // whoever reads it.
      completion.run.ok = true;
    } else {
      // The upscaler needs the memory the background-removal sessions hold.
      clear_onnx_session_cache("before runtime AI upscale preview run");
      AiUpscaleRequest request;
      request.input_path = std::move(source_path);
      request.output_path = output_path;
      request.settings = settings;
      request.model = std::move(model);
      request.scale = scale;
      request.source_width_px = width_px;
      request.source_height_px = height_px;
      request.runtime = find_realesrgan_runtime();
      // The check holds a reference to this function's cancel parameter, so the request must not
      // be used after the function returns.
      request.cancel_requested = cancelled;
      request.item_effects = apply_transparency_effect;
      completion.run = run_ai_upscale(request);
      if (!completion.run.ok) {
        // The most telling reason wins: a cancellation first, then the upscaler's own message, and
        // a general sentence if it gave none.
        completion.message = completion.run.cancelled        ? std::string(kCancelled)
                             : !completion.run.message.empty() ? completion.run.message
                                                               : std::string("AI upscale failed.");
        return completion;
      }
    }
    // A cancellation may arrive while the upscaler is finishing. The decode is then skipped, and
    // the output file is left where it is.
    if (cancelled()) {
      completion.message = kCancelled;
      return completion;
    }
    // A fresh result and a cached one take the same way from here: the image shown is decoded from
    // the file in both cases.
    RuntimeThumbnailPreview decoded = decode_with_preset(output_path, 0, kDetailDecodePreset);
    // Both tests are needed, as a decode reported as good must also have given a valid image
    // before the completion counts as ok.
    if (decoded.ok && qtui::preview_image_is_valid(decoded.image)) {
      completion.image = std::move(decoded.image);
      completion.ok = true;
    } else {
      completion.message = !decoded.error.empty() ? decoded.error : std::string(kCannotRender);
    }
  } catch (const std::exception& error) {
    // Exceptions are turned into a message here, so the caller handles them like any other failed
    // run.
    completion.ok = false;
    completion.message = error.what();
  } catch (...) {
    completion.ok = false;
    completion.message = "unknown AI upscale preview error";
  }
  return completion;
}

// Takes the finished runs and brings each into the state, the row set, preview_cache and the hint
// masks, in that order, before the preview is rebuilt.
void apply_ai_upscale_completion(RuntimeAreas& areas) {
  AiUpscalePreviews& upscales = areas.workspace().ai_upscales();
  for (FinishedAiUpscale& done : upscales.take_finished()) {
    const std::string& row_id = done.row_id;
    // The row may have been removed while its task was running; its result is then dropped.
    if (find_preparation_row(areas, row_id) == nullptr) continue;
    // Both flags are copied now because the completion is moved away two lines further down.
    const bool cancelled = done.completion.run.cancelled;
    const bool from_cache = done.completion.from_cache;
    const AiUpscalePreviewState* state = upscales.finish(row_id, std::move(done.completion), "AI upscale failed.");
    // Without a state there is nothing to update, so the row set and the caches stay untouched.
    if (state == nullptr) continue;

    // This keeps the row's mark when the image is ready, and takes back the one set at the start
    // when the run failed or was cancelled.
    areas.row_stores().set_effect(RowEffect::ai_upscale, row_id, state->enabled);
    publish_ai_upscale_image(areas, row_id);
    resample_row_hint_masks(areas, row_id);
    if (!state->enabled) {
      // A cancellation was asked for and is logged as information; any other failure is logged as
      // a warning.
      areas.runtime_state().push_message((cancelled ? "[INFO] " : "[WARN] ") + state->message);
      areas.runtime_state().set_status_text(state->message);
    } else {
      areas.runtime_state().push_message(std::string("[OK] AI upscale preview ") +
                                           (from_cache ? "loaded from cache: " : "completed: ") + state->cache_path);
      areas.runtime_state().set_status_text(from_cache ? kLoadedFromCache : "AI upscale preview completed.");
    }
    // Processed images made before this result are discarded before the rebuild, so that it starts
    // from the new state.
    areas.workspace().images().processed().clear();
    rebuild_preview_from_selection(areas);
  }
}

// Returns a copy, so it stays valid when the stored state changes later. An unknown row gives a
// default state, which spares callers a null check.
AiUpscalePreviewState ai_upscale_preview_state_for_row(const RuntimeAreas& areas,
                                                       const std::string& row_id) {
  const AiUpscalePreviewState* state = areas.workspace().ai_upscales().find(row_id);
  return state == nullptr ? AiUpscalePreviewState{} : *state;
}

// Fits the row's background hint masks to the size of the image now shown, and returns true only
// if that changed them. It is called after the upscaled image has been published or taken out.
bool resample_row_hint_masks(RuntimeAreas& areas, const std::string& row_id) {
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  if (row == nullptr) return false;
  PreviewEffectState& state = row_preview_effect_settings_mut(areas, row_id);
  // The work is done on a normalized copy, and the old sizes are taken from that copy. What is
  // compared later is therefore the effect of the resampling and not of the normalizing.
  BackgroundRemovalSettings settings = normalize_background_removal_settings(state.background_removal);
  const std::uint32_t old_width = settings.hint_mask_width;
  const std::uint32_t old_height = settings.hint_mask_height;
  const std::size_t old_bytes = settings.hint_mask.size();
  // With no mask and both sizes zero, the canvas need not be worked out at all.
  if (!settings.hint_mask.empty() || old_width != 0 || old_height != 0) {
    const HintCanvas canvas = apply_background_hints_to_preview(areas, *row);
    // Without a valid canvas there is no size to fit to, and the masks keep the one they have.
    if (canvas.valid) resample_background_hint_masks(settings, canvas.width, canvas.height);
  }
  // Only the dimensions and the byte count are compared. A mask going from 800 by 600 to 3200 by
  // 2400 counts as changed, while one that already fits the canvas does not.
  const bool changed = settings.hint_mask_width != old_width || settings.hint_mask_height != old_height ||
                       settings.hint_mask.size() != old_bytes;
  // The normalized settings are stored even when no size changed; only the revision and the cached
  // images depend on the comparison.
  state.background_removal = std::move(settings);
  if (!changed) return false;
  // The new revision and the clearing of the hint-adjusted images belong together, since those
  // images were made with the masks in their former size.
  ++state.hint_revision;
  areas.workspace().images().clear_hint_adjusted();
  return true;
}

// Switches off the effects of a row whose file the preview features refuse, and resets its upscale
// state. An empty id is ignored. The preview is not rebuilt here.
void drop_preview_caches_for_source(RuntimeAreas& areas, const std::string& row_id) {
  if (row_id.empty()) return;
  areas.row_stores().drop_effects(row_id);
  // Publishing after the reset takes the upscaled image out of preview_cache; it is skipped when
  // reset reports false.
  if (areas.workspace().ai_upscales().reset(row_id)) publish_ai_upscale_image(areas, row_id);
}

}  // namespace qor::gui::runtime
