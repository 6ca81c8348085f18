// The effect controls of the snapshot: what the preview's halftone,
// knockout, background-removal, AI-upscale, crop and save buttons show for the
// row of the single-file preview.

#include "ai/background/ai_pack.h"
#include "ai/background/gpu_adapters.h"
#include "ai/upscale/ai_upscale_request.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preview_effect_defaults.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/text/ui_text.h"
#include "settings/image_processing_settings.h"

#include <cmath>

namespace qor::gui::runtime {
namespace {

// Appends each part after the name only when it applies. Index 0, name "X", 8589934592 bytes and
// high performance give "GPU 0: X (8192 MB VRAM) - high performance" for a compatible adapter.
std::string gpu_option_label(const GpuAdapterInfo& adapter) {
  std::string label = "GPU " + std::to_string(adapter.index) + ": " + adapter.name;
  const auto mib = adapter.dedicated_video_memory >> 20;
  if (adapter.dedicated_video_memory != 0) label += " (" + std::to_string(mib) + " MB VRAM)";
  if (adapter.high_performance) label += " - high performance";
  if (!adapter.compatible) label += " - unavailable";
  return label;
}

}  // namespace

// Checks the row, its file data and its print size in that order, and asks for the upscale
// decision only when all of them are usable.
bool ai_upscale_available_for_row(const RuntimeAreas& areas, const std::string& row_id) {
  const qtui::PreparationRow* it = areas.preparation().find(row_id);
  if (it == nullptr) return false;
  const auto* meta = find_row_file_meta(areas, *it);
  constexpr std::uint8_t kPdfPage = 3;
  // The null test must stay first, as the others read through meta. PDF pages and images with
  // extra channels are refused even when their data is valid.
  if (meta == nullptr || !meta->valid || meta->source_format == kPdfPage || meta->has_extra_channels ||
      meta->width_px == 0 || meta->height_px == 0) {
    return false;
  }
  const auto [width_in, height_in] = row_size_inches(areas, *it);
  // Written as a negated test so that a NaN size is refused too; comparing with <= 0 would let it
  // through.
  if (!(width_in > 0 && height_in > 0)) return false;
  AiUpscaleDecisionInput input;
  input.settings = ai_upscale_preview_settings(areas.settings().image_processing());
  input.source_width_px = meta->width_px;
  input.source_height_px = meta->height_px;
  input.print_width_in = width_in;
  input.print_height_in = height_in;
  input.forced = true;
  return decide_ai_upscale(input).upscale;
}

// Returns early when no single row is shown, leaving the snapshot as it came, so values from an
// earlier fill would stay in it.
void fill_effect_controls(RuntimeAreas& areas, qtui::MainWindowSnapshot& snapshot) {
  if (!areas.workspace().single_row().shown() || areas.workspace().single_row().id().empty()) return;
  const std::string row_id = areas.workspace().single_row().id();
  const auto language = areas.ui_language();
  const auto text = [&](qtui::UiTextId id) { return qtui::ui_text(id, language); };

  const PreviewEffectState state = row_preview_effect_settings(areas, row_id);
  // The controls show normalised numbers, which may differ from the raw ones in state. The on/off
  // switches below are taken straight from state.
  const ImageProcessingSettings ip = normalize_image_processing_settings(state.image_processing);
  const BackgroundRemovalSettings bg =
      normalize_background_removal_settings(normalize_preview_effect_settings(state.background_removal));

  const AiUpscalePreviewState ai = ai_upscale_preview_state_for_row(areas, row_id);
  snapshot.ai_upscale_row_id = row_id;
  snapshot.ai_upscale_available = ai_upscale_available_for_row(areas, row_id);
  snapshot.ai_upscale_active = ai.enabled;
  snapshot.ai_upscale_loading = ai.busy;
  // Busy comes first because the button then cancels the run. A message comes next and is appended
  // to the label, even while the effect is enabled. Only without either does the text follow the
  // on/off state.
  if (ai.busy) {
    snapshot.ai_upscale_tooltip = text(qtui::UiTextId::PreviewTooltipCancelAiUpscale);
  } else if (!ai.message.empty()) {
    snapshot.ai_upscale_tooltip = text(qtui::UiTextId::PreviewTooltipAiUpscale) + ": " + ai.message;
  } else {
    snapshot.ai_upscale_tooltip =
        text(ai.enabled ? qtui::UiTextId::PreviewTooltipDisableAiUpscale : qtui::UiTextId::PreviewTooltipAiUpscale);
  }

  snapshot.halftone_row_id = row_id;
  snapshot.halftone_visible = true;
  // Active and enabled have different sources: active asks the row stores whether the row has this
  // effect, enabled is the switch in its effect state. Knockout and background removal below
  // follow the same split.
  snapshot.halftone_active = areas.row_stores().has_effect(RowEffect::halftone, row_id);
  snapshot.halftone_enabled = state.halftone_enabled;
  snapshot.halftone_pattern = qor::halftone_pattern_name(ip.halftone_pattern);
  snapshot.halftone_cell_px = ip.halftone_cell_px;
  snapshot.halftone_angle_degrees = ip.halftone_angle_degrees;
  snapshot.halftone_from_center = ip.halftone_from_center;
  snapshot.halftone_wave_amplitude_px = ip.halftone_wave_amplitude_px;
  snapshot.halftone_wave_length_px = ip.halftone_wave_length_px;
  snapshot.halftone_wave_phase_degrees = ip.halftone_wave_phase_degrees;
  snapshot.halftone_tooltip = text(qtui::UiTextId::PreviewTooltipHalftone);

  snapshot.knockout_row_id = row_id;
  snapshot.knockout_visible = true;
  snapshot.knockout_active = areas.row_stores().has_effect(RowEffect::knockout, row_id);
  snapshot.knockout_enabled = state.knockout_enabled;
  snapshot.knockout_color_rgb = ip.knockout_color_rgb;
  snapshot.knockout_tolerance_pct = ip.knockout_tolerance_pct;
  snapshot.knockout_softness_pct = ip.knockout_softness_pct;
  snapshot.knockout_tooltip = text(qtui::UiTextId::PreviewTooltipKnockout);

  snapshot.background_row_id = row_id;
  snapshot.background_visible = true;
  snapshot.background_active = areas.row_stores().has_effect(RowEffect::background_removal, row_id);
  snapshot.background_enabled = state.background_removal_enabled;
  snapshot.background_tooltip = text(qtui::UiTextId::PreviewTooltipBackgroundRemoval);
  snapshot.background_mode = background_removal_mode_name(bg.mode);
  snapshot.background_ai_model = bg.ai_model_path;
  // Packs the components as 0xRRGGBB: 255, 128, 0 become 16711680 + 32768 + 0 = 0xFF8000. This
  // relies on each component fitting in 8 bits.
  snapshot.background_manual_color_rgb = (static_cast<std::uint32_t>(bg.manual_color[0]) << 16) |
                                         (static_cast<std::uint32_t>(bg.manual_color[1]) << 8) | bg.manual_color[2];
  snapshot.background_sample_mode = background_sample_mode_name(bg.sample_mode);
  // Every mode except hard_binary is reported as the soft edge, so a mode added to the enum would
  // show as soft here.
  snapshot.background_alpha_mode =
      bg.alpha_mode == BackgroundEdgeMode::hard_binary ? "hard_binary" : "qor_safe_soft_edge";
  snapshot.background_tolerance = bg.tolerance;
  snapshot.background_auto_tolerance = bg.auto_tolerance;
  snapshot.background_ai_threshold = bg.ai_threshold;
  snapshot.background_edge_choke = bg.edge_choke_px;
  // Held as a fraction, shown as a percentage: 0.25 becomes 25.
  snapshot.background_min_opacity_pct = bg.min_opacity * 100.0f;
  snapshot.background_remove_holes = bg.remove_holes;
  snapshot.background_remove_specks = bg.remove_specks;
  snapshot.background_fill_holes = bg.fill_holes;
  snapshot.background_keep_largest = bg.keep_largest;
  snapshot.background_mask_overlay = bg.mask_overlay;
  snapshot.background_checkerboard = bg.checkerboard;
  snapshot.background_debug = bg.debug;

  // The loop below appends, so clearing first keeps adapters from appearing twice when a snapshot
  // is filled again.
  snapshot.background_gpus.clear();
  // Incompatible adapters are listed as well, marked unavailable and carrying their reason.
  for (const auto& adapter : list_gpu_adapters()) {
    qtui::BackgroundGpuOption option;
    option.index = adapter.index;
    option.label = gpu_option_label(adapter);
    option.high_performance = adapter.high_performance;
    option.available = adapter.compatible;
    option.note = adapter.unavailable_reason;
    snapshot.background_gpus.push_back(std::move(option));
  }
  snapshot.background_gpu_available = background_removal_gpu_available();
  const bool gpu_request = bg.device.rfind("gpu", 0) == 0;
  // A GPU request that cannot be met is shown as "auto". The selection is tried only when a GPU is
  // available, and only the snapshot changes, not the row's own setting.
  snapshot.background_device = gpu_request && (!snapshot.background_gpu_available ||
                                               !select_background_removal_gpu(bg.device))
                                   ? "auto"
                                   : bg.device;

  const AiPackStatus pack = query_ai_pack_status({});
  snapshot.background_ai_ready = pack.installed && pack.model_available && pack.runtime_available;
  snapshot.background_ai_pack_installing = areas.runtime_state().ai_pack_install_inflight;
  // During an install the text is the runtime's general status line, so whatever was last set
  // there shows here; otherwise the pack's own status is used. Each has a fixed text for the empty
  // case.
  if (snapshot.background_ai_pack_installing) {
    const std::string status = areas.runtime_state().status_text();
    snapshot.background_ai_status_text = status.empty() ? "AI pack installing..." : status;
  } else {
    snapshot.background_ai_status_text =
        pack.status_text.empty() ? "AI pack missing - not installed" : pack.status_text;
  }

  snapshot.crop_row_id = row_id;
  // Cropping is offered only while automatic crop is off. crop_active is read separately, so it
  // can be true while the control is unavailable.
  snapshot.crop_available = !ip.auto_crop_enabled;
  snapshot.crop_active = state.processed_crop_enabled;
  snapshot.crop_busy = false;
  snapshot.crop_tooltip = text(qtui::UiTextId::PreviewTooltipCropProcessedPreview);

  snapshot.save_png_row_id = row_id;
  snapshot.save_png_available = true;
  snapshot.save_png_tooltip = text(qtui::UiTextId::PreviewTooltipSaveProcessedPng);
}

}  // namespace qor::gui::runtime
