// The keep and remove hints the operator paints on a row's processed
// preview: the two hint commands and the hint-adjusted preview with its cache.

#include "ai/background/background_hints.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <utility>

namespace qor::gui::runtime {
namespace {

// One hint command on the row. Success needs the hint code to take the
// command without an error text; only then is anything stored.
bool apply_hint_command(RuntimeAreas& areas, const std::string& row_id, std::string command,
                        bool batch) {
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  if (row == nullptr) return false;
  // The hint is judged against this canvas: its size, pixels and visible rectangle all go into the
  // request, so an invalid canvas ends the command before any state changes.
  const HintCanvas canvas = apply_background_hints_to_preview(areas, *row);
  if (!canvas.valid) return false;

  // The settings and the revision are worked on as local copies, so a refused hint leaves the
  // row's stored state as it was.
  BackgroundRemovalSettings settings =
      normalize_background_removal_settings(row_preview_effect_settings(areas, row_id).background_removal);
  std::uint64_t revision = row_preview_effect_settings(areas, row_id).hint_revision;
  const std::uint64_t revision_before = revision;
  BackgroundHintRequest request;
  request.command = std::move(command);
  request.source_width = canvas.width;
  request.source_height = canvas.height;
  // Borrowed by pointer, so the canvas has to outlive the call that takes the request.
  request.source_rgba = &canvas.pixels;
  request.view_rect = {canvas.visible_rect[0], canvas.visible_rect[1], canvas.visible_rect[2],
                       canvas.visible_rect[3]};
  bool refresh_requested = false;
  std::string error;
  // A true return with an error text still counts as a refusal.
  if (!apply_background_hint(settings, revision, request, &refresh_requested, &error) || !error.empty()) return false;

  PreviewEffectState& state = row_preview_effect_settings_mut(areas, row_id);
  state.background_removal = std::move(settings);
  // The effect is switched on in the settings, in the row's state and in the row store;
  // apply_background_hints_preview asks the row store first and shows no hints without it.
  state.background_removal.enabled = true;
  state.background_removal_enabled = true;
  areas.row_stores().set_effect(RowEffect::background_removal, row_id, true);
  const bool revision_changed = revision != revision_before;
  if (revision_changed) state.hint_revision = revision;
  // A batch that moves the revision, say from 4 to 5, empties the adjusted previews even when no
  // refresh was requested; a single hint with the same move keeps them unless a refresh was
  // requested.
  if (refresh_requested || (batch && revision_changed)) areas.workspace().images().clear_hint_adjusted();
  return true;
}

}  // namespace

// Keeps the cache within an entry count and a pixel byte budget by emptying it whole, with no
// eviction order. With a budget of 10,000,000 bytes and 9,000,000 held, a 2,000,000 byte image
// clears everything and is then stored alone. An image over the budget by itself is still stored.
void store_hint_adjusted_image(std::map<std::string, qtui::PreviewImage>& cache, std::string key,
                               qtui::PreviewImage image, std::size_t max_entries, std::uint64_t max_pixel_bytes) {
  const auto pixel_bytes = [](const qtui::PreviewImage& i) { return static_cast<std::uint64_t>(i.words().size()) * 4; };
  if (cache.size() >= max_entries) cache.clear();
  std::uint64_t held = 0;
  for (const auto& entry : cache) held += pixel_bytes(entry.second);
  if (held + pixel_bytes(image) > max_pixel_bytes) cache.clear();
  cache.insert_or_assign(std::move(key), std::move(image));
}

bool add_background_hint(RuntimeAreas& areas, const std::string& row_id, const std::string& payload) {
  return apply_hint_command(areas, row_id, "add_background_hint:" + payload, false);
}

bool add_background_hint_batch(RuntimeAreas& areas, const std::string& row_id,
                               const std::string& payload) {
  return apply_hint_command(areas, row_id, "add_background_hint_batch:" + payload, true);
}

// Returns the processed image unchanged whenever the effect is off, the images differ in size, the
// mask does not fit or the blend fails, so callers always have something to show.
qtui::PreviewImage apply_background_hints_preview(RuntimeAreas& areas, const std::string& row_id,
                                                  const qtui::PreviewImage& source, const qtui::PreviewImage& processed,
                                                  const std::string& variant_key) {
  if (!areas.row_stores().has_effect(RowEffect::background_removal, row_id) ||
      !qtui::preview_image_is_valid(source) || !qtui::preview_image_is_valid(processed) ||
      source.width != processed.width || source.height != processed.height) {
    return processed;
  }
  const auto width = static_cast<std::uint32_t>(processed.width);
  const auto height = static_cast<std::uint32_t>(processed.height);
  // Read in place: every writer stores the state normalised, and a copy
  // would duplicate a mask of up to 64,000,000 bytes on every call. A row
  // without a stored state has the defaults, which carry no mask.
  const PreviewEffectState* state = areas.row_stores().effect_settings(row_id);
  if (state == nullptr) return processed;
  const BackgroundRemovalSettings& settings = state->background_removal;
  // The mask holds one entry per pixel of the processed image: 400 x 300 needs exactly 120,000. A
  // mask made for another preview size is ignored, not scaled.
  if (settings.hint_mask_width != width || settings.hint_mask_height != height ||
      settings.hint_mask.size() != static_cast<std::size_t>(width) * height) {
    return processed;
  }

  // The number looked up for the row is part of the key, so a different number misses the entries
  // stored under the old one.
  std::string key =
      variant_key + "\nhint_adjusted:" + std::to_string(find_processed_preview_cache(areas, row_id, true));
  if (const qtui::PreviewImage* cached = areas.workspace().images().find_hint_adjusted(key);
      cached != nullptr && qtui::preview_image_is_valid(*cached)) {
    return *cached;
  }

  std::vector<std::uint32_t> words;
  // Each image passes its own row pitch, since equal widths do not imply equal strides.
  if (!apply_hint_mask_words(source.words().data(), preview_row_pitch_words(source), processed.words().data(),
                             preview_row_pitch_words(processed), settings.hint_mask.data(), width, height, words)) {
    return processed;
  }
  qtui::PreviewImage adjusted = processed;
  // The result is written without row padding, so the stride copied from the processed image is
  // replaced: 400 pixels give 1,600 bytes.
  adjusted.stride = processed.width * 4;
  adjusted.pixels.clear();
  adjusted.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
  if (!qtui::preview_image_is_valid(adjusted)) return processed;

  areas.workspace().images().store_hint_adjusted(std::move(key), adjusted);
  return adjusted;
}

}  // namespace qor::gui::runtime
