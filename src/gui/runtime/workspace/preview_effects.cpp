// The preview panel's effect commands on a row, the effects turned into
// preview pixels, and finished thumbnails and file previews reaching the
// rows and the preview sheets.

#include "ai/background/background_removal.h"
#include "core/fnv1a.h"
#include "gui/runtime/interaction_routing.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/operator_words.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/preview_effect_defaults.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/file_previews.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "nesting/vector/preview_image.h"


#include <algorithm>
#include <filesystem>
#include <system_error>
#include <string_view>
#include <utility>

namespace qor::gui::runtime {
namespace {

// The caller must already have matched the prefix, since substr throws when it starts beyond the
// end of action. The result is an owned copy, and it is empty when nothing follows the colon.
std::string rest_of(std::string_view action, std::string_view prefix) {
  return std::string(action.substr(prefix.size()));
}

// Turns the row's background removal on, with its mirror and row set.
void enable_background(RuntimeAreas& areas, PreviewEffectState& state, const std::string& row_id) {
  state.background_removal.enabled = true;
  state.background_removal_enabled = true;
  // apply_preview_transparency_effect reads its on/off switches from this row set and not from the
  // two fields above, so all three have to change together.
  areas.row_stores().set_effect(RowEffect::background_removal, row_id, true);
}

// Applies one action of the effect table to the row's state; false when no
// row of the table takes it (an unparsable value falls through to the end).
bool dispatch_effect_action(RuntimeAreas& areas, PreviewEffectState& state, const std::string& row_id,
                            std::string_view action) {
  // Both references point into the row's own state, so each assignment below takes effect at once,
  // with no copy to write back.
  auto& ip = state.image_processing;
  auto& br = state.background_removal;
  // Scratch values for the parsers below. Each one is read only in a branch whose parser has just
  // returned true, so the zeros here never reach the settings.
  bool flag = false;
  float number = 0.0f;
  std::int32_t whole = 0;
  std::uint32_t rgb = 0;
  // The halftone switch is held in three places: the row state, the image processing settings and
  // the row set. They are written together so that none of them disagrees.
  if (parse_command_bool(action, "set_halftone_enabled:", flag)) {
    state.halftone_enabled = flag;
    ip.halftone_enabled = flag;
    areas.row_stores().set_effect(RowEffect::halftone, row_id, flag);
  } else if (action.starts_with("set_halftone_pattern:")) {
    // Only the prefix is checked here, so this action counts as taken whatever pattern text
    // follows it, unlike the number and bool actions.
    ip.halftone_pattern = parse_halftone_pattern(action.substr(std::string_view("set_halftone_pattern:").size()));
  } else if (parse_command_float(action, "set_halftone_cell_px:", number)) {
    // Numbers are stored just as they were parsed. apply_preview_effect_command puts both settings
    // structs through their normalize functions once the dispatch has succeeded.
    ip.halftone_cell_px = number;
  } else if (parse_command_float(action, "set_halftone_angle_degrees:", number)) {
    ip.halftone_angle_degrees = number;
  } else if (parse_command_bool(action, "set_halftone_from_center:", flag)) {
    ip.halftone_from_center = flag;
  } else if (parse_command_float(action, "set_halftone_wave_amplitude_px:", number)) {
    ip.halftone_wave_amplitude_px = number;
  } else if (parse_command_float(action, "set_halftone_wave_length_px:", number)) {
    ip.halftone_wave_length_px = number;
  } else if (parse_command_bool(action, "set_knockout_enabled:", flag)) {
    state.knockout_enabled = flag;
    ip.color_knockout_enabled = flag;
    areas.row_stores().set_effect(RowEffect::knockout, row_id, flag);
  } else if (parse_command_rgb_hex(action, "set_knockout_color_rgb:", rgb)) {
    // Picking a color, tolerance or softness leaves the knockout switch alone, whereas the manual
    // background color further down also turns its effect on.
    ip.knockout_color_rgb = rgb;
  } else if (parse_command_float(action, "set_knockout_tolerance_pct:", number)) {
    ip.knockout_tolerance_pct = number;
  } else if (parse_command_float(action, "set_knockout_softness_pct:", number)) {
    ip.knockout_softness_pct = number;
  } else if (parse_command_bool(action, "set_background_enabled:", flag)) {
    // This action can switch either way, so it writes the flag itself; enable_background can only
    // turn the effect on.
    state.background_removal_enabled = flag;
    br.enabled = flag;
    areas.row_stores().set_effect(RowEffect::background_removal, row_id, flag);
  } else if (action.starts_with("set_background_ai_model:")) {
    const std::string value = rest_of(action, "set_background_ai_model:");
    // The value is a mode, optionally followed by a bar and a model path, and it is split at the
    // first bar. With "m|p/q" the bar is at 1, so the mode text is "m" and the path "p/q".
    const auto bar = value.find('|');
    br.mode = parse_background_removal_mode(value.substr(0, bar));
    // Without a bar the stored path is emptied, so a model chosen earlier does not stay behind
    // under the new mode.
    br.ai_model_path = bar == std::string::npos ? std::string() : value.substr(bar + 1);
    // Choosing a model also switches background removal on, so no separate set_background_enabled
    // action is needed.
    enable_background(areas, state, row_id);
  } else if (action.starts_with("set_background_device:")) {
    br.device = rest_of(action, "set_background_device:");
  } else if (action.starts_with("set_background_sample_mode:")) {
    br.sample_mode = parse_background_sample_mode(rest_of(action, "set_background_sample_mode:"));
  } else if (action.starts_with("set_background_alpha_mode:")) {
    br.alpha_mode = parse_background_edge_mode(rest_of(action, "set_background_alpha_mode:"));
  } else if (parse_command_rgb_hex(action, "set_background_manual_rgb:", rgb)) {
    // A manual color is more than a value: it marks the color as present, switches the mode to
    // manual_color and turns the effect on. Tolerance and the other fields keep their values.
    br.has_manual_color = true;
    // The color is unpacked from 0xRRGGBB, with the casts cutting off the higher bits. For
    // 0x336699 the shifts give 0x33, then 0x3366 cut to 0x66, and the last cast leaves 0x99.
    br.manual_color = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                       static_cast<std::uint8_t>(rgb)};
    br.mode = BackgroundRemovalMode::manual_color;
    enable_background(areas, state, row_id);
  } else if (parse_command_float(action, "set_background_tolerance:", number)) {
    br.tolerance = number;
  } else if (parse_command_float(action, "set_background_ai_threshold:", number)) {
    br.ai_threshold = number;
  } else if (parse_command_int(action, "set_background_edge_choke:", whole)) {
    br.edge_choke_px = whole;
  } else if (parse_command_float(action, "set_background_min_opacity:", number)) {
    // The command carries a percentage while the setting is a fraction, so 25 is stored as 0.25.
    // The tolerance and AI threshold above are stored without such a division.
    br.min_opacity = number / 100.0f;
  } else if (parse_command_bool(action, "set_background_auto_tolerance:", flag)) {
    br.auto_tolerance = flag;
  } else if (parse_command_bool(action, "set_background_remove_holes:", flag)) {
    br.remove_holes = flag;
  } else if (parse_command_bool(action, "set_background_remove_specks:", flag)) {
    br.remove_specks = flag;
  } else if (parse_command_bool(action, "set_background_fill_holes:", flag)) {
    br.fill_holes = flag;
  } else if (parse_command_bool(action, "set_background_keep_largest:", flag)) {
    br.keep_largest = flag;
  } else if (parse_command_bool(action, "set_background_mask_overlay:", flag)) {
    br.mask_overlay = flag;
  } else if (parse_command_bool(action, "set_background_checkerboard:", flag)) {
    br.checkerboard = flag;
  } else if (parse_command_bool(action, "set_background_debug:", flag)) {
    br.debug = flag;
  } else if (action == "clear_background_hints") {
    // The mask and its two dimensions are cleared together, because resample_row_hint_masks takes
    // a nonzero dimension as a sign that there are hints to fit.
    br.hint_mask.clear();
    br.hint_mask_width = 0;
    br.hint_mask_height = 0;
    // The revision goes up with every change of the mask made here, just as
    // resample_row_hint_masks raises it when a mask changes size.
    ++state.hint_revision;
    areas.workspace().images().clear_hint_adjusted();
  } else if (action == "refresh_background_hints") {
    // The hints themselves stay as they are; the action makes sure the effect is on and discards
    // the processed images, so that they are made again.
    enable_background(areas, state, row_id);
    areas.workspace().images().processed().clear();
  } else if (action.starts_with("add_background_hint:")) {
    // The helper's answer is passed on as it is. If it returns false, the caller reports an
    // unsupported setting, just as for an unknown action.
    return add_background_hint(areas, row_id, rest_of(action, "add_background_hint:"));
  } else if (action.starts_with("add_background_hint_batch:")) {
    return add_background_hint_batch(areas, row_id, rest_of(action, "add_background_hint_batch:"));
  } else {
    return false;
  }
  return true;
}

// Only the thumbnail image of the row is judged here, not its separate pixel fields.
bool thumbnail_is_usable(const qtui::PreparationRow& row) { return qtui::preview_image_is_valid(row.thumbnail); }

}  // namespace

// Runs one effect action on a row: arguments[0] is the row id and arguments[1] the action text.
// Every check that can refuse the row or the platform comes before the settings are fetched for
// editing. After that the action is dispatched, the settings are normalized, the caches it
// outdates are cleared and the preview is rebuilt.
qtui::CommandResult apply_preview_effect_command(RuntimeAreas& areas,
                                                 const qtui::MainWindowCommandRequest& request,
                                                 const qtui::UiWindowContext& context) {
  // Missing arguments become empty strings, so a short request ends in one of the ordinary
  // refusals below and not in a read past the end.
  const std::string row_id = !request.arguments.empty() ? request.arguments[0] : std::string();
  const std::string action = request.arguments.size() > 1 ? request.arguments[1] : std::string();
  qtui::PreparationRow* row = areas.preparation().edit(row_id);
  if (row == nullptr) {
    return qtui::make_failed_command_result("Preview effect target row is missing.",
                                            "product_gui_runtime.preview_effect_target_missing");
  }
  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, *row);
  // A row whose metadata is missing or invalid is refused in the same way as one with extra
  // channels. The refusal also switches off the effects the row already had and resets its AI
  // upscale state.
  if (meta == nullptr || !meta->valid || meta->has_extra_channels) {
    drop_preview_caches_for_source(areas, row_id);
    return qtui::make_failed_command_result("Preview effects are disabled for spot or extra-channel files.",
                                            "product_gui_runtime.preview_effect_multichannel_unsupported");
  }

  // The two actions that need the AI runtime are refused where the platform lacks it.
  if (!ai_background_runtime_available()) {
    // This has to be caught before the dispatch, which would accept the action and turn background
    // removal on.
    if (action.starts_with("set_background_ai_model:")) {
      return qtui::make_unhandled_command_result("AI background removal is disabled in this build.",
                                                 "product_gui_runtime.background_ai_disabled");
    }
    if (action == "install_background_ai_pack") {
      return qtui::make_unhandled_command_result("AI background removal is disabled in this build.",
                                                 "product_gui_runtime.background_ai_pack_disabled");
    }
  }

  // No earlier row of the table takes this exact word, and nothing after it runs.
  if (action == "install_background_ai_pack") return start_background_ai_pack_install_with_result(areas, context);

  // This must be asked before the next line, because fetching the settings for editing stores
  // defaults for a row that has none, and the answer would then be true for every row.
  const bool state_existed = areas.row_stores().effect_settings(row_id) != nullptr;
  // The reference leads into the row stores, so the dispatch edits the stored settings directly.
  // It must not be used after the erase in the failure branch.
  PreviewEffectState& state = row_preview_effect_settings_mut(areas, row_id);
  // refresh_background_hints is left out on purpose of this test, so it takes the full path below,
  // which clears the processed images and works out the crop again.
  const bool hint = action == "clear_background_hints" || action.starts_with("add_background_hint:") ||
                    action.starts_with("add_background_hint_batch:");
  // A hint batch may be marked as realtime, and then neither of the two cache branches below runs
  // for it.
  const bool realtime = parse_background_hint_batch(action);

  if (!dispatch_effect_action(areas, state, row_id, action)) {
    // Unsupported changes nothing, not even the defaults stored for a new row.
    if (!state_existed) areas.row_stores().erase_effect_settings(row_id);
    return qtui::make_unhandled_command_result("Unsupported preview effect setting.",
                                               "product_gui_runtime.preview_effect_setting_unsupported");
  }

  // Normalizing after each accepted action lets the dispatch store raw values. Background removal
  // passes through two functions, the preview's own first and the general one second.
  state.image_processing = normalize_image_processing_settings(std::move(state.image_processing));
  state.background_removal = normalize_background_removal_settings(
      normalize_preview_effect_settings(std::move(state.background_removal)));

  if (!hint) {
    // How much is discarded depends on the action. A changed setting drops the processed images
    // and the hint-adjusted ones, a finished hint edit drops only the hint-adjusted ones, and a
    // realtime batch drops neither. The crop is worked out again in the first two cases.
    areas.workspace().images().processed().clear();
    areas.workspace().images().clear_hint_adjusted();
    processed_crop_for_row(areas, row_id);
  } else if (!realtime) {
    areas.workspace().images().clear_hint_adjusted();
    processed_crop_for_row(areas, row_id);
  }
  // The rebuild comes after the clearing above, so that it does not pick up images made with the
  // former settings.
  rebuild_preview_from_selection(areas);

  // A realtime batch notifies the window and returns a plain ok result, without the operator text
  // that other actions get.
  if (realtime) {
    qtui::notify_main_window_changed();
    return ok_result(areas, "product_gui_runtime.preview_effect.realtime_hint");
  }
  return succeeded(areas, preview_effect_command_text(action), "product_gui_runtime.preview_effect");
}

// Turns a side effect plan into the request form, so that both ways in share the same checks and
// cache handling.
qtui::CommandResult apply_preview_effect_command(RuntimeAreas& areas, const ProductGuiSideEffectPlan& plan,
                                                 const qtui::UiWindowContext& context) {
  qtui::MainWindowCommandRequest request;
  // The order matters: the other overload reads the row id from position 0 and the action from
  // position 1.
  request.arguments = {plan.target_row_id, plan.action_text};
  return apply_preview_effect_command(areas, request, context);
}

// Applies the effects that are switched on for the row to a copy of the source image. The switches
// come from the row set and the values from the row's effect settings. Both output pointers may be
// null.
qtui::PreviewImage apply_preview_transparency_effect(RuntimeAreas& areas, const std::string& row_id,
                                                     const qtui::PreviewImage& source, bool* effect_failed,
                                                     std::string* failure_text) {
  // The outputs are reset first, so the early returns below report no failure, and nothing is left
  // over from an earlier call.
  if (effect_failed != nullptr) *effect_failed = false;
  if (failure_text != nullptr) failure_text->clear();
  const RowEffects effects = areas.row_stores().effects(row_id);
  const bool background = effects.background_removal;
  const bool knockout = effects.knockout;
  const bool halftone = effects.halftone;
  // An invalid source gives an empty image and is not counted as a failed effect.
  if (!qtui::preview_image_is_valid(source)) return {};
  // The row's state is copied only when an effect is on: it may carry a large hint mask.
  if (!background && !knockout && !halftone) return source;
  TransparencyEffectResult result = apply_preview_effects(row_id, source, row_preview_effect_settings(areas, row_id),
                                                          background, knockout, halftone, "preview");
  // A failed effect does not discard the picture: the image from the result is returned either
  // way, and only these outputs tell the cases apart.
  if (effect_failed != nullptr) *effect_failed = !result.effects_ok;
  if (failure_text != nullptr) *failure_text = std::move(result.failure);
  // The image is a member of a local, which the language does not move by itself on return, so
  // without the explicit move its contents would be copied.
  return std::move(result.image);
}

// Puts the row's preview image on the sheet items that belong to it, and returns true only if at
// least one item changed.
bool apply_preview_thumbnail(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  if (!thumbnail_is_usable(row) || areas.workspace().sheets().empty()) return false;
  const qtui::PreviewImage image = row_preview_image(areas, row);
  if (!qtui::preview_image_is_valid(image)) return false;

  // The pixel count of the sheet hash: the row's shared buffer, else its own vector.
  const std::uint64_t pixel_count = row.thumbnail_pixels_shared ? row.thumbnail_pixels_shared->size()
                                    : !row.thumbnail_pixels.empty() ? row.thumbnail_pixels.size()
                                                                    : row.thumbnail.words().size();
  const std::uint64_t row_hash = fnv1a_hash_seeded(row.id);
  // Returns true only for an item that was really altered. Items of other rows and items that
  // already show this picture are left as they are.
  const auto set_thumbnail = [&](qtui::PreviewSheetItem& item) {
    if (!preview_item_matches_row(item, row)) return false;
    const auto& held = item.thumbnail_image;
    // The comparison goes from cheap to costly: size first, then whether both share one pixel
    // buffer, and only then word by word.
    const bool same = held.width == image.width && held.height == image.height &&
                      ((held.shared_pixels && held.shared_pixels == image.shared_pixels) ||
                       held.words() == image.words());
    if (same) return false;
    item.thumbnail_image = image;
    item.reserved_thumbnail_shared = row.thumbnail_pixels_shared;
    item.thumbnail_width_px = image.width;
    item.thumbnail_height_px = image.height;
    return true;
  };
  // Chains the row id, the given signature, the image size and the pixel count into a new
  // signature. As the old signature is part of the chain, a new thumbnail of the same size still
  // normally gives a different value.
  const auto resign = [&](std::uint64_t signature) {
    std::uint64_t x = fnv1a64_word(row_hash, signature);
    x = fnv1a64_word(x, static_cast<std::uint64_t>(image.width));
    x = fnv1a64_word(x, static_cast<std::uint64_t>(image.height));
    return fnv1a64_word(x, pixel_count);
  };
  const std::uint64_t updated = areas.workspace().update_sheet_items(set_thumbnail, resign);
  // With no item changed there is nothing to trace, and the caller learns that the sheets are as
  // before.
  if (updated == 0) return false;
  append_runtime_trace_line("event=preview_thumbnail_applied row=" + row.id + " updated_items=" +
                            std::to_string(updated) + " sheets=" + std::to_string(areas.workspace().sheets().size()));
  return true;
}

void apply_row_thumbnails_to_preview(RuntimeAreas& areas, const std::string& row_id) {
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  // The row may be gone by the time its thumbnail is ready, or may have no part in the nesting
  // preview; both end quietly.
  if (row == nullptr || !row_needs_nesting_preview(areas, *row)) return;
  if (row->row_kind() != qtui::PreparationRowKind::nest) {
    if (thumbnail_is_usable(*row)) apply_preview_thumbnail(areas, *row);
    return;
  }
  // A nest row stands for its files, so the thumbnails of its member rows are applied one by one,
  // and the nest's own is not used.
  for (const auto& member : areas.preparation().rows()) {
    if (member.is_nest_file_of(row->id) && thumbnail_is_usable(member)) {
      apply_preview_thumbnail(areas, member);
    }
  }
}

// Brings a finished thumbnail or metadata task into the row, and returns whether the row changed.
// The completion is taken by value because its metadata is moved into the row stores.
bool update_row_size_text(RuntimeAreas& areas, const std::string& row_id,
                          RuntimeFilePreviewCompletion completion) {
  qtui::PreparationRow* row = areas.preparation().edit(row_id);
  if (row == nullptr) return false;
  bool changed = false;
  const auto& thumb = completion.thumbnail;
  if (qtui::preview_image_is_valid(thumb.image)) {
    row->source_width_px = thumb.image.width;
    row->source_height_px = thumb.image.height;
    row->thumbnail = thumb.image;
    // The row's own pixel fields follow the new thumbnail, so that nothing
    // counts or keeps the pixels of the old one.
    row->thumbnail_pixels_shared = thumb.image.shared_pixels;
    // Emptying the row's own vector matters to apply_preview_thumbnail, which counts its entries
    // whenever there is no shared buffer.
    row->thumbnail_pixels.clear();
    row->has_alpha = thumb.has_transparency;
    // The flag is only set here and never cleared, so a later thumbnail without a content box does
    // not undo it.
    if (thumb.content_box[2] != 0 && thumb.content_box[3] != 0) row->crop_margin_detected = true;
    changed = true;
  }
  // Only an empty text or the placeholder may be replaced by the fallbacks below. It is decided
  // here, before the metadata is applied to the row.
  const bool size_text_open = row->size_text.empty() || row->size_text == "Loading...";
  if (completion.meta.valid) {
    // The identity first recorded for the row stays with it.
    if (const RuntimeFilePreviewMeta* old = areas.row_stores().file_meta(row_id);
        old != nullptr && source_identity_recorded(old->identity)) {
      // The old entry is read before the new metadata is moved over it; after that move the first
      // identity would be lost.
      completion.meta.identity = old->identity;
      completion.meta.identity_pinned = true;
      completion.meta.hotfolder_source = old->hotfolder_source;
    }
    auto& stored = areas.row_stores().edit_file_meta(row_id);
    stored = std::move(completion.meta);
    apply_file_preview_meta(areas, *row, stored, true);
    // A file that reads again loses an earlier refusal.
    row->warning = false;
    row->detail_text.clear();
    changed = true;
  } else if (thumb.image.width > 0 && thumb.image.height > 0 && size_text_open) {
    // Without valid metadata the size is given in pixels from the thumbnail alone: an image of 800
    // by 600 reads "800 x 600 px".
    row->size_text = std::to_string(thumb.image.width) + " x " + std::to_string(thumb.image.height) + " px";
    row->update_copies_text();
    return changed;
  } else if (!completion.is_thumbnail && size_text_open) {
    // A metadata task that could not read the file: the row says why.
    row->size_text = completion.meta.error.empty()
                         ? std::string("Unknown size")
                         : damaged_file_cause(row->subtitle, completion.meta.error);
    changed = true;
  }
  // A file the reader refused carries the warning badge and, in plain words,
  // the cause; the log names the file and the cause once, as it is found.
  const std::string& refusal = completion.is_thumbnail ? thumb.error : completion.meta.error;
  // The badge needs three things at once: no valid metadata, no decoded thumbnail and a reason in
  // words. A failure without any text leaves the badge as it was.
  if (!completion.meta.valid && !thumb.ok && !refusal.empty()) {
    const std::string cause = damaged_file_cause(row->subtitle, refusal);
    // The old flag must be tested before it is set below. A second failure then refreshes the
    // cause in the row but adds no second message.
    if (!row->warning) areas.runtime_state().push_message("[WARN] Damaged file " + row->subtitle + ": " + cause);
    row->warning = true;
    row->detail_text = cause;
    changed = true;
  }
  row->update_copies_text();
  return changed;
}

// Wraps the native handle in a window context and hands the chosen background to the interaction
// handlers. The result of the routing is deliberately ignored, as this function returns nothing.
void dispatch_preview_background(RuntimeAreas& areas, std::string mode, std::uint32_t rgb,
                                 std::uintptr_t native_window) {
  (void)route_preview_background_interaction(areas.interaction_handlers(), std::move(mode), rgb,
                                             qtui::make_ui_window_context(native_window));
}

}  // namespace qor::gui::runtime
