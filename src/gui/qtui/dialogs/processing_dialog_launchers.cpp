// The launchers of the hot-folder, nesting, image-processing and RIP
// performance dialogs.

#include "gui/qtui/dialogs/settings_dialog_launchers.h"

// Engine headers before any Qt header.
#include "gui/runtime/product_runtime_service.h"
#include "hotfolder/hotfolder_settings.h"
#include "platform/file_ops.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"
#include "settings/sibling_files.h"

#include "gui/qtui/dialogs/hot_folder_dialog.h"
#include "gui/qtui/dialogs/image_processing_dialog.h"
#include "gui/qtui/dialogs/nesting_settings_dialog.h"
#include "gui/qtui/dialogs/performance_dialog.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace qor::qtui {
namespace {

// The bytes of a file, or nullopt when there is none.
std::optional<std::string> file_bytes(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts a file back as it was before a save of a pair of files failed halfway.
void restore_file(const std::string& path, const std::optional<std::string>& before) {
  if (before) {
    (void)atomic_write_file(path, *before);
  } else {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

// Both finite and more than 0.0001 apart, or not both finite and unequal.
bool floats_differ(float a, float b) {
  if (std::isfinite(a) && std::isfinite(b)) return std::fabs(a - b) > 0.0001f;
  return !(a == b);
}

bool crop_changed(const ImageProcessingSettings& a, const ImageProcessingSettings& b) {
  return a.auto_crop_enabled != b.auto_crop_enabled ||
         floats_differ(a.transparency_threshold_pct, b.transparency_threshold_pct);
}

// Everything a processed preview is made from; the preview background and the
// pre-RIP switch are not.
bool processing_changed(const ImageProcessingSettings& a, const ImageProcessingSettings& b) {
  return crop_changed(a, b) || a.ai_upscale_enabled != b.ai_upscale_enabled ||
         floats_differ(a.ai_upscale_below_dpi, b.ai_upscale_below_dpi) ||
         a.ai_upscale_preview_enabled != b.ai_upscale_preview_enabled ||
         a.ai_upscale_timeout_seconds != b.ai_upscale_timeout_seconds || a.ai_upscale_device != b.ai_upscale_device ||
         a.ai_upscale_gpu_id != b.ai_upscale_gpu_id ||
         a.post_upscale_alpha_cleanup_enabled != b.post_upscale_alpha_cleanup_enabled ||
         floats_differ(a.post_upscale_alpha_cutoff_pct, b.post_upscale_alpha_cutoff_pct) ||
         a.halftone_enabled != b.halftone_enabled || a.halftone_pattern != b.halftone_pattern ||
         floats_differ(a.halftone_cell_px, b.halftone_cell_px) ||
         floats_differ(a.halftone_angle_degrees, b.halftone_angle_degrees) ||
         a.halftone_from_center != b.halftone_from_center ||
         floats_differ(a.halftone_wave_amplitude_px, b.halftone_wave_amplitude_px) ||
         floats_differ(a.halftone_wave_length_px, b.halftone_wave_length_px) ||
         floats_differ(a.halftone_wave_phase_degrees, b.halftone_wave_phase_degrees) ||
         a.color_knockout_enabled != b.color_knockout_enabled || a.knockout_color_rgb != b.knockout_color_rgb ||
         floats_differ(a.knockout_tolerance_pct, b.knockout_tolerance_pct) ||
         floats_differ(a.knockout_softness_pct, b.knockout_softness_pct);
}

}  // namespace

CommandResult QtSettingsDialogs::show_image_processing_with_result(Service& service, const UiWindowContext&) {
  RipSettings settings = load_rip_settings();
  const ImageProcessingSettings stored = normalize_image_processing_settings(settings.image_processing);
  ImageProcessingSettings edited;
  if (!run_image_processing_dialog(stored, dialog_language(settings), edited)) {
    return make_cancelled_command_result("Image processing dialog cancelled.",
                                         "product_gui_runtime.image_processing_cancelled");
  }
  settings.image_processing = normalize_image_processing_settings(edited);
  const ImageProcessingSettings before = service.image_processing;
  if (!save_rip_settings(settings)) {
    return service.failed("Image processing settings could not be saved.",
                          "product_gui_runtime.image_processing_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  const ImageProcessingSettings& now = settings.image_processing;
  const bool crop = crop_changed(now, before);
  const bool processing = processing_changed(now, before);
  if (crop) {
    for (auto& [id, state] : service.row_effect_settings) {
      state.image_processing.auto_crop_enabled = now.auto_crop_enabled;
      state.image_processing.transparency_threshold_pct = now.transparency_threshold_pct;
      state.image_processing = normalize_image_processing_settings(state.image_processing);
    }
  }
  if (processing) service.row_processed_images.clear();
  if (crop) {
    service.refresh_all_row_metadata();
    service.refresh_processed_crop_flags();
    service.rebuild_preview_from_selection();
  } else if (processing) {
    service.refresh_processed_crop_flags();
    service.rebuild_preview_from_selection();
  } else {
    service.refresh_row_subtitles();
  }
  return service.succeeded("Image processing settings saved.", "product_gui_runtime.settings_image_processing");
}

CommandResult QtSettingsDialogs::show_hot_folder_with_result(Service& service, const UiWindowContext&) {
  const UiLanguage language = dialog_language(load_rip_settings());
  HotFolderSettings settings = load_hotfolder_settings();
  const HotFolderDialogOps ops = service.make_runtime_hotfolder_dialog_ops();
  if (!run_hot_folder_dialog(settings, settings, language, &ops)) {
    return make_cancelled_command_result("Hot Folder dialog cancelled.", "product_gui_runtime.hotfolder_cancelled");
  }
  if (!save_hotfolder_settings(settings)) {
    return service.failed("Hot Folder settings could not be saved.", "product_gui_runtime.hotfolder_save_failed");
  }
  service.hotfolder_settings = settings;
  service.runtime_state.hotfolder_pdf_auto_nest_pages = settings.pdf_auto_nest_pages;
  service.runtime_state.hotfolder_archive_auto_rip = settings.archive_auto_rip;
  service.sync_hotfolder_service_runtime();
  return service.succeeded("Hot Folder settings saved.", "product_gui_runtime.settings_hotfolder");
}

CommandResult QtSettingsDialogs::show_nesting_settings_with_result(Service& service, const UiWindowContext&) {
  RipSettings settings = load_rip_settings();
  NestingDialogValues values;
  values.default_nesting_mode = parse_nesting_mode_name(settings.default_nesting_mode);
  values.hot_folder = load_hotfolder_settings();
  values.language = dialog_language(settings);
  std::string mode;
  HotFolderSettings hot_folder;
  if (!run_nesting_settings_dialog(values, mode, hot_folder)) {
    return make_cancelled_command_result("Nesting settings dialog cancelled.", "product_gui_runtime.nesting_cancelled");
  }
  const std::string old_mode = parse_nesting_mode_name(settings.default_nesting_mode);
  settings.default_nesting_mode = parse_nesting_mode_name(mode);
  const bool mode_changed = settings.default_nesting_mode != old_mode;

  // Both files are written before anything is applied: a failed save leaves
  // the runtime as it was, and the first file is put back when the second
  // cannot be written, so the next start does not read half a change.
  const std::string settings_file = rip_settings_path();
  const std::optional<std::string> settings_before = file_bytes(settings_file);
  if (!save_rip_settings(settings)) {
    return service.failed("Nesting settings could not be saved.", "product_gui_runtime.nesting_save_failed");
  }
  if (!save_hotfolder_settings(hot_folder)) {
    restore_file(settings_file, settings_before);
    return service.failed("Nesting settings could not be saved.", "product_gui_runtime.nesting_save_failed");
  }

  service.hotfolder_settings = hot_folder;
  service.apply_settings_to_preview_defaults(settings);
  service.runtime_state.hotfolder_pdf_auto_nest_pages = service.hotfolder_settings.pdf_auto_nest_pages;
  service.runtime_state.hotfolder_archive_auto_rip = service.hotfolder_settings.archive_auto_rip;
  service.sync_hotfolder_service_runtime();
  for (PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest" || row.kind == "nest_file" || row.kind == "file") row.nest_mode = service.default_nest_mode;
  }
  service.refresh_nest_subtitles();
  if (mode_changed) {
    service.rebuild_preview_from_selection();
  } else {
    service.refresh_row_subtitles();
  }
  return service.succeeded("Nesting settings saved.", "product_gui_runtime.settings_nesting");
}

CommandResult QtSettingsDialogs::show_rip_performance_with_result(Service& service, const UiWindowContext&) {
  RipSettings settings = load_rip_settings();
  PerformanceSettingsDialogRequest request;
  request.performance = settings.rip_performance;
  request.job_settings = load_job_settings(settings);
  request.language = dialog_language(settings);
  RipPerformanceSettings edited = settings.rip_performance;
  if (!run_rip_performance_dialog(request, edited, autotune_runner)) {
    return make_cancelled_command_result("RIP performance dialog cancelled.",
                                         "product_gui_runtime.performance_cancelled");
  }
  settings.rip_performance = normalize_rip_performance_settings(edited, 0);
  if (!save_rip_settings(settings)) {
    return service.failed("RIP performance settings could not be saved.",
                          "product_gui_runtime.performance_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  return service.succeeded("RIP performance settings saved.", "product_gui_runtime.settings_performance");
}

}  // namespace qor::qtui
