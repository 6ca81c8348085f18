// The settings, processing and application-menu dialog commands.

#include "gui/runtime/settings_dialog_commands.h"

#include "core/logger.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "platform/file_ops.h"
#include "platform/json_file_io.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qor::gui::runtime {
namespace {

// Both change tests below compare their float settings through this one function, so a threshold
// cannot count as changed in one test and unchanged in the other.
bool processing_floats_differ(float a, float b) { return qtui::lengths_differ(a, b, 1e-4f); }

// These two fields decide how a row is cropped, which is why a change here also reaches the rows'
// own effect settings and metadata, not just their preview images.
bool crop_changed(const ImageProcessingSettings& a, const ImageProcessingSettings& b) {
  return a.auto_crop_enabled != b.auto_crop_enabled ||
         processing_floats_differ(a.transparency_threshold_pct, b.transparency_threshold_pct);
}

// Everything a processed preview is made from; the preview background and the
// pre-RIP switch are not.
bool processing_changed(const ImageProcessingSettings& a, const ImageProcessingSettings& b) {
  // Switches, names, colors and whole numbers are compared exactly, floats through the tolerance.
  // A new setting that alters the processed image has to be added to this list; otherwise
  // show_image_processing_with_result keeps the processed images made with its old value. Since
  // crop_changed is part of the test, a crop change is also a processing change.
  const auto differ = processing_floats_differ;
  return crop_changed(a, b) || a.ai_upscale_enabled != b.ai_upscale_enabled ||
         differ(a.ai_upscale_below_dpi, b.ai_upscale_below_dpi) ||
         a.ai_upscale_preview_enabled != b.ai_upscale_preview_enabled ||
         a.ai_upscale_timeout_seconds != b.ai_upscale_timeout_seconds || a.ai_upscale_device != b.ai_upscale_device ||
         a.ai_upscale_gpu_id != b.ai_upscale_gpu_id ||
         a.post_upscale_alpha_cleanup_enabled != b.post_upscale_alpha_cleanup_enabled ||
         differ(a.post_upscale_alpha_cutoff_pct, b.post_upscale_alpha_cutoff_pct) ||
         a.halftone_enabled != b.halftone_enabled || a.halftone_pattern != b.halftone_pattern ||
         differ(a.halftone_cell_px, b.halftone_cell_px) || differ(a.halftone_angle_degrees, b.halftone_angle_degrees) ||
         a.halftone_from_center != b.halftone_from_center ||
         differ(a.halftone_wave_amplitude_px, b.halftone_wave_amplitude_px) ||
         differ(a.halftone_wave_length_px, b.halftone_wave_length_px) ||
         differ(a.halftone_wave_phase_degrees, b.halftone_wave_phase_degrees) ||
         a.color_knockout_enabled != b.color_knockout_enabled || a.knockout_color_rgb != b.knockout_color_rgb ||
         differ(a.knockout_tolerance_pct, b.knockout_tolerance_pct) ||
         differ(a.knockout_softness_pct, b.knockout_softness_pct);
}

// What only restyles the labels already laid out.
bool label_look_changed(const SheetAnnotationSettings& before, const SheetAnnotationSettings& after) {
  // Asked only after sheet_annotations_layout_changed has said no, so fields that move or resize
  // labels need not appear here. A field found in neither test leads to a refresh of the row
  // subtitles and nothing more.
  return before.label_color_rgb != after.label_color_rgb || before.label_font_family != after.label_font_family ||
         before.label_bold != after.label_bold || before.label_italic != after.label_italic ||
         before.label_underline != after.label_underline ||
         before.sheet_label_logo_path != after.sheet_label_logo_path ||
         before.sheet_label_counter_enabled != after.sheet_label_counter_enabled;
}

}  // namespace

// Edits the printer part of the default job settings. The dialog starts from one reading of them
// and the save from a second, and the color map is printed only after that save has succeeded.
qtui::CommandResult SettingsDialogCommands::show_printer_settings_with_result(RuntimeAreas& areas,
                                                                              const qtui::UiWindowContext& context) {
  const RipSettings settings = qtui::load_rip_settings_for_window();
  qtui::PrinterSettingsDialogRequest request;
  request.job_settings = load_job_settings(settings);
  request.language = qtui::dialog_language(settings);
  const std::optional<qtui::PrinterSettingsDialogResult> result =
      door_.run_printer_settings_dialog(context.native_window, request);
  if (!result) {
    return qtui::make_cancelled_command_result("Printer settings dialog cancelled.",
                                               "product_gui_runtime.printer_cancelled");
  }
  // Read again: only the printer's own fields change, whatever else was
  // edited on disk while the dialog was open.
  JobSettings saved = load_job_settings(settings);
  // The cast assigns just the PrinterTarget base part of the job settings. Together with the three
  // assignments below, this is all that is taken from the dialog; a printer field added outside
  // PrinterTarget needs its own line here or the edit is lost.
  static_cast<PrinterTarget&>(saved) = result->job_settings.target();
  saved.print_mode = result->job_settings.print_mode;
  saved.output_channel_map = result->job_settings.output_channel_map;
  saved.extra_output_channels_enabled = result->job_settings.extra_output_channels_enabled;
  if (!save_job_settings(saved)) {
    return failed(areas, "Printer settings could not be saved.", "product_gui_runtime.printer_save_failed");
  }
  // The print gets the merged settings that were just written, not the dialog's copy, so the sheet
  // is made with the values now in force. Its result replaces the saved message.
  if (result->print_color_map_requested) return print_channel_color_map(areas, context, settings, saved);
  return succeeded(areas, "Printer settings saved.", "product_gui_runtime.printer_settings_dialog");
}

// The dialog sees only the output values. They are laid over the settings loaded here, so the
// fields it does not show are written back as they were read.
qtui::CommandResult SettingsDialogCommands::show_output_settings_with_result(RuntimeAreas& areas,
                                                                             const qtui::UiWindowContext& context) {
  RipSettings settings = qtui::load_rip_settings_for_window();
  const std::optional<qtui::OutputDialogValues> edited = door_.run_output_dialog(
      context.native_window,
      OutputDialogRequest{qtui::output_dialog_values(settings), qtui::dialog_language(settings)});
  if (!edited) {
    return qtui::make_cancelled_command_result("Output settings dialog cancelled.",
                                               "product_gui_runtime.output_cancelled");
  }
  qtui::store_output_dialog_values(*edited, settings);
  if (!save_rip_settings(settings)) {
    return failed(areas, "Output settings could not be saved.", "product_gui_runtime.output_save_failed");
  }
  // Runs after the save, so a failed write leaves the running settings as they were. The subtitles
  // and send flags are refreshed afterwards because both calls take just the areas and have to
  // find the new settings there.
  apply_settings_to_preview_defaults(areas, settings);
  refresh_row_subtitles(areas);
  (void)refresh_rip_output_send_flags(areas, true);
  return succeeded(areas, "Output settings saved.", "product_gui_runtime.settings_output");
}

// Edits the job settings used by rows without an override. Unlike the printer command, it saves
// the dialog's whole answer, without reading the file a second time.
qtui::CommandResult SettingsDialogCommands::show_default_job_settings_with_result(
    RuntimeAreas& areas, const qtui::UiWindowContext& context) {
  const RipSettings settings = qtui::load_rip_settings_for_window();
  qtui::JobSettingsDialogRequest request;
  request.mode = qtui::JobSettingsDialogMode::default_settings;
  request.settings = load_job_settings(settings);
  request.display_units = parse_display_units(settings.display_units);
  request.language = qtui::dialog_language(settings);
  const std::optional<qtui::JobSettingsDialogResult> result =
      door_.run_job_settings_dialog(context.native_window, request);
  if (!result) {
    return qtui::make_cancelled_command_result("Default job settings dialog cancelled.",
                                               "product_gui_runtime.default_job_cancelled");
  }
  if (!save_job_settings(result->settings)) {
    return failed(areas, "Default job settings could not be saved.", "product_gui_runtime.default_job_save_failed");
  }
  // request.settings still holds the values from before the dialog and serves as the old side of
  // the comparison. A geometry difference needs a new preview; for other edits new subtitles are
  // enough.
  if (qtui::job_settings_geometry_differs(request.settings, result->settings)) {
    rebuild_preview_from_selection(areas);
  } else {
    refresh_row_subtitles(areas);
  }
  return succeeded(areas, "Default job settings saved.", "product_gui_runtime.default_job_settings");
}

// Edits the override of one file or nest. Cancel leaves the stored override alone, an answer with
// apply set and fields present replaces it, and an answer without apply removes it.
qtui::CommandResult SettingsDialogCommands::show_job_settings_for_row_with_result(
    RuntimeAreas& areas, const std::string& row_id, const qtui::UiWindowContext& context) {
  // The pointer is used only to fill the request. After the dialog has run, the code goes by
  // row_id alone, so a list that changes meanwhile cannot leave it with a dangling row.
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  if (row == nullptr) {
    return qtui::make_failed_command_result("Job settings target row is missing.",
                                            "product_gui_runtime.job_settings_target_missing");
  }
  // A file inside a nest has no override of its own to edit here; it follows the one set on its
  // nest, so this is refused before any dialog opens.
  if (row->row_kind() == qtui::PreparationRowKind::nest_file) {
    return qtui::make_failed_command_result("Nested files use the nest job settings override.",
                                            "product_gui_runtime.job_settings_nested_file_unsupported");
  }
  const RipSettings settings = qtui::load_rip_settings_for_window();
  qtui::JobSettingsDialogRequest request;
  request.mode = row->row_kind() == qtui::PreparationRowKind::nest ? qtui::JobSettingsDialogMode::nest_override
                                                                   : qtui::JobSettingsDialogMode::file_override;
  request.title = row_display_title(*row);
  request.settings = load_job_settings(settings);
  // A null pointer means that the row has no override yet. The request then keeps its field empty,
  // and the dialog starts from the default job settings alone.
  if (const JobSettingsOverride* stored = areas.row_stores().job_settings(row_id)) {
    request.existing_override = *stored;
  }
  request.display_units = parse_display_units(settings.display_units);
  request.language = qtui::dialog_language(settings);
  const std::optional<qtui::JobSettingsDialogResult> result =
      door_.run_job_settings_dialog(context.native_window, request);
  if (!result) {
    return qtui::make_cancelled_command_result("Job settings dialog cancelled.",
                                               "product_gui_runtime.job_settings_cancelled");
  }
  // Removing is not the same as cancelling: a cancel has already returned above with the stored
  // override intact, while an answer with apply off comes here and erases it.
  if (result->apply && result->override_fields) {
    areas.row_stores().set_job_settings(row_id, *result->override_fields);
  } else {
    areas.row_stores().erase_job_settings(row_id);
  }
  // A nest's override is its files' too.
  areas.preparation().mark_all_changed();
  // The metadata is brought up to date and the processed images dropped before the rebuild, which
  // would otherwise work from sizes and images that belong to the previous override.
  refresh_all_row_metadata(areas);
  areas.workspace().images().processed().clear();
  rebuild_preview_from_selection(areas);
  return succeeded(areas, result->apply ? "Job settings override applied." : "Job settings override removed.",
                   "product_gui_runtime.job_settings");
}

// Edits how copy counts are read from file names, and saves them as part of the RIP settings.
qtui::CommandResult SettingsDialogCommands::show_filename_copies_with_result(RuntimeAreas& areas,
                                                                             const qtui::UiWindowContext& context) {
  RipSettings settings = qtui::load_rip_settings_for_window();
  std::optional<FilenameCopiesSettings> edited = door_.run_filename_copies_dialog(
      context.native_window, FilenameCopiesDialogRequest{settings.filename_copies, qtui::dialog_language(settings)});
  if (!edited) {
    return qtui::make_cancelled_command_result("Filename/copies dialog cancelled.",
                                               "product_gui_runtime.filename_copies_cancelled");
  }
  // The markers are normalized before the save, so the file and the running settings receive the
  // same form, whatever the operator typed.
  edited->markers = normalize_copies_markers(edited->markers);
  settings.filename_copies = *edited;
  if (!save_rip_settings(settings)) {
    return failed(areas, "Filename/copies settings could not be saved.",
                  "product_gui_runtime.filename_copies_save_failed");
  }
  apply_settings_to_preview_defaults(areas, settings);
  return succeeded(areas, "Filename/copies settings saved.", "product_gui_runtime.settings_filename_copies");
}

// Language and units share one dialog, one save and one result, so a failed write changes neither
// in the runtime.
qtui::CommandResult SettingsDialogCommands::show_language_with_result(RuntimeAreas& areas,
                                                                      const qtui::UiWindowContext& context) {
  RipSettings settings = qtui::load_rip_settings_for_window();
  LanguageDialogRequest request;
  request.stored = qtui::parse_ui_language(settings.ui_language);
  request.stored_units = display_units_name(parse_display_units(settings.display_units));
  // Two languages go to the dialog: the stored choice, which it offers for editing, and the
  // resolved one, in which its own texts are shown. The two can differ when the stored choice is
  // not itself a concrete language.
  request.text_language = qtui::ui_language_resolve(request.stored);
  const std::optional<LanguageDialogAnswer> chosen = door_.run_language_dialog(context.native_window, request);
  if (!chosen) {
    return qtui::make_cancelled_command_result("Language/units dialog cancelled.",
                                               "product_gui_runtime.language_cancelled");
  }
  settings.ui_language = qtui::ui_language_code(chosen->language);
  // Parsing the text and naming the result again means that only a name known to
  // display_units_name reaches the file, never the raw text of the dialog.
  settings.display_units = display_units_name(parse_display_units(chosen->units));
  if (!save_rip_settings(settings)) {
    return failed(areas, "Language/units settings could not be saved.", "product_gui_runtime.language_save_failed");
  }
  apply_settings_to_preview_defaults(areas, settings);
  // The subtitles are rebuilt after the apply because they are to be worded in the new language
  // and units; the previews themselves are not rebuilt.
  refresh_row_subtitles(areas);
  return succeeded(areas, "Language/units settings saved.", "product_gui_runtime.language");
}

// There is nothing to save or to cancel, so the answer is a success once the dialog returns. The
// language comes from the settings in force, without reading the file.
qtui::CommandResult SettingsDialogCommands::show_whats_new_with_result(RuntimeAreas& areas,
                                                                       const qtui::UiWindowContext& context) {
  door_.run_whats_new_dialog(
      context.native_window,
      qtui::ui_language_resolve(qtui::parse_ui_language(areas.settings().rip_settings().ui_language)));
  return succeeded(areas, "What's New dialog completed.", "product_gui_runtime.whats_new_dialog");
}

// Sorts the application menu's commands to their dialogs. A command that is not listed is answered
// as unhandled rather than failed, which lets the caller tell a wrong address from a dialog that
// went wrong.
qtui::CommandResult SettingsDialogCommands::handle_app_menu_command(RuntimeAreas& areas,
                                                                    const qtui::MainWindowCommandRequest& request,
                                                                    const qtui::UiWindowContext& context) {
  switch (request.command) {
    case qtui::MainWindowCommand::language:
      return show_language_with_result(areas, context);
    case qtui::MainWindowCommand::about:
      // This door call reports whether the dialog could be shown, so unlike What's New it can end
      // in a failed result.
      if (door_.run_about_dialog(context.native_window, qtui::ui_language_resolve(qtui::parse_ui_language(
                                                            areas.settings().rip_settings().ui_language)))) {
        return succeeded(areas, "About dialog completed.", "product_gui_runtime.about");
      }
      return failed(areas, "About dialog could not be shown.", "product_gui_runtime.about_failed");
    case qtui::MainWindowCommand::whats_new:
      return show_whats_new_with_result(areas, context);
    default:
      return qtui::make_unhandled_command_result("Unsupported application menu command.",
                                                 "product_gui_runtime.app_menu_unsupported");
  }
}

// Saves the processing settings, then does the least work the change calls for: crop changes reach
// the rows and their metadata, other processing changes remake the images, and the rest refreshes
// subtitles. The settings are normalized both on the way into the dialog and on the way out.
qtui::CommandResult SettingsDialogCommands::show_image_processing_with_result(RuntimeAreas& areas,
                                                                              const qtui::UiWindowContext& context) {
  RipSettings settings = qtui::load_rip_settings_for_window();
  const std::optional<ImageProcessingSettings> edited = door_.run_image_processing_dialog(
      context.native_window,
      ImageProcessingDialogRequest{normalize_image_processing_settings(settings.image_processing),
                                   qtui::dialog_language(settings)});
  if (!edited) {
    return qtui::make_cancelled_command_result("Image processing dialog cancelled.",
                                               "product_gui_runtime.image_processing_cancelled");
  }
  settings.image_processing = normalize_image_processing_settings(*edited);
  // The old side is what the runtime was using, not what the file held, because the images on
  // screen were made with the former. It must be a copy taken here: the apply below replaces the
  // settings in force, and a reference would then compare the new values with themselves.
  const ImageProcessingSettings before = areas.settings().image_processing();
  if (!save_rip_settings(settings)) {
    return failed(areas, "Image processing settings could not be saved.",
                  "product_gui_runtime.image_processing_save_failed");
  }
  apply_settings_to_preview_defaults(areas, settings);
  const ImageProcessingSettings& now = settings.image_processing;
  // For example, a transparency threshold going from 1.0 to 1.5 sets both flags, a halftone cell
  // going from 6 to 8 pixels sets only the second, and a new preview background sets neither.
  const bool crop = crop_changed(now, before);
  const bool processing = processing_changed(now, before);
  // Each row's effect settings hold their own copy of the processing values, so a new default
  // would not reach them. Only the two crop fields are copied over; whatever else a row has set
  // for itself stays.
  if (crop) {
    areas.row_stores().edit_all_effect_settings([&](PreviewEffectState& state) {
      state.image_processing.auto_crop_enabled = now.auto_crop_enabled;
      state.image_processing.transparency_threshold_pct = now.transparency_threshold_pct;
      state.image_processing = normalize_image_processing_settings(state.image_processing);
    });
  }
  // Must come before the rebuild below, which could otherwise show a processed image made with the
  // old settings.
  if (processing) areas.workspace().images().processed().clear();
  // Crop is tested first because it implies processing. Its branch does the same work as the next
  // one plus the row metadata, which depends on the crop.
  if (crop) {
    refresh_all_row_metadata(areas);
    refresh_processed_crop_flags(areas);
    rebuild_preview_from_selection(areas);
  } else if (processing) {
    refresh_processed_crop_flags(areas);
    rebuild_preview_from_selection(areas);
  } else {
    refresh_row_subtitles(areas);
  }
  return succeeded(areas, "Image processing settings saved.", "product_gui_runtime.settings_image_processing");
}

// Edits the hot folder settings, which have their own file; the RIP settings are loaded just for
// the dialog's language.
qtui::CommandResult SettingsDialogCommands::show_hot_folder_with_result(RuntimeAreas& areas,
                                                                        const qtui::UiWindowContext& context) {
  const HotFolderDialogOps ops = make_runtime_hotfolder_dialog_ops(areas);
  HotFolderDialogRequest request;
  request.settings = load_hotfolder_settings();
  request.language = qtui::dialog_language(qtui::load_rip_settings_for_window());
  // The request carries a bare pointer to a local object, so ops has to stay in scope until the
  // dialog has returned, and the door must not keep the pointer afterwards.
  request.ops = &ops;
  const std::optional<HotFolderSettings> settings = door_.run_hot_folder_dialog(context.native_window, request);
  if (!settings) {
    return qtui::make_cancelled_command_result("Hot Folder dialog cancelled.",
                                               "product_gui_runtime.hotfolder_cancelled");
  }
  if (!save_hotfolder_settings(*settings)) {
    return failed(areas, "Hot Folder settings could not be saved.", "product_gui_runtime.hotfolder_save_failed");
  }
  // The order matters: the sync is given only the areas, so the new settings must already be in
  // them when it brings the service into line.
  apply_hotfolder_settings(areas, *settings);
  sync_hotfolder_service_runtime(areas);
  return succeeded(areas, "Hot Folder settings saved.", "product_gui_runtime.settings_hotfolder");
}

// Edits the default nesting mode and the hot folder settings in one dialog. The two live in
// separate files, so the saving is done in steps that can be undone.
qtui::CommandResult SettingsDialogCommands::show_nesting_settings_with_result(RuntimeAreas& areas,
                                                                              const qtui::UiWindowContext& context) {
  RipSettings settings = qtui::load_rip_settings_for_window();
  qtui::NestingDialogValues values;
  values.default_nesting_mode = parse_nesting_mode_name(settings.default_nesting_mode);
  values.hot_folder = load_hotfolder_settings();
  values.language = qtui::dialog_language(settings);
  const std::optional<NestingDialogAnswer> answer = door_.run_nesting_settings_dialog(context.native_window, values);
  if (!answer) {
    return qtui::make_cancelled_command_result("Nesting settings dialog cancelled.",
                                               "product_gui_runtime.nesting_cancelled");
  }
  // Both sides of the comparison have been through the same parser, so two spellings that it reads
  // as one mode do not count as a change and cause no rebuild.
  const std::string old_mode = parse_nesting_mode_name(settings.default_nesting_mode);
  settings.default_nesting_mode = parse_nesting_mode_name(answer->mode);
  const bool mode_changed = settings.default_nesting_mode != old_mode;

  // Both files are written before anything is applied: a failed save leaves
  // the runtime as it was, and the first file is put back when the second
  // cannot be written, so the next start does not read half a change.
  const std::string settings_file = rip_settings_path();
  // The old content has to be taken before the first save; after it there would be nothing left to
  // put back.
  const FileBefore settings_before = remember_file(settings_file);
  if (!save_rip_settings(settings)) {
    return failed(areas, "Nesting settings could not be saved.", "product_gui_runtime.nesting_save_failed");
  }
  if (!save_hotfolder_settings(answer->hot_folder)) {
    std::string error;
    // A failed restore is only logged. The operator gets the same failed result either way, and
    // since nothing has been applied yet, the running settings are still the old ones.
    if (!put_back_file(settings_before, &error)) {
      Logger::log_category(LogCategory::general, LogLevel::warn, "Nesting settings: could not restore '" +
                                                                      settings_file + "': " + error);
    }
    return failed(areas, "Nesting settings could not be saved.", "product_gui_runtime.nesting_save_failed");
  }

  apply_hotfolder_settings(areas, answer->hot_folder);
  apply_settings_to_preview_defaults(areas, settings);
  sync_hotfolder_service_runtime(areas);
  // The mode is read from the settings in force, so this has to follow the apply above. It runs on
  // every confirmed dialog, even with the mode unchanged, and replaces the mode of each file, nest
  // and nested file row; rows of the kind other are passed over.
  areas.preparation().edit_all([&](qtui::PreparationRow& row) {
    if (row.row_kind() != qtui::PreparationRowKind::other) row.nest_mode = areas.settings().default_nest_mode();
  });
  refresh_nest_subtitles(areas);
  // Only a new mode can lay the sheet out differently; after a change to the hot folder part
  // alone, the current preview is kept.
  if (mode_changed) {
    rebuild_preview_from_selection(areas);
  } else {
    refresh_row_subtitles(areas);
  }
  return succeeded(areas, "Nesting settings saved.", "product_gui_runtime.settings_nesting");
}

// The job settings go along for the dialog to read. Its answer holds performance values alone, so
// nothing else in the settings changes.
qtui::CommandResult SettingsDialogCommands::show_rip_performance_with_result(RuntimeAreas& areas,
                                                                             const qtui::UiWindowContext& context) {
  RipSettings settings = qtui::load_rip_settings_for_window();
  qtui::PerformanceSettingsDialogRequest request;
  request.performance = settings.rip_performance;
  request.job_settings = load_job_settings(settings);
  request.language = qtui::dialog_language(settings);
  const std::optional<RipPerformanceSettings> edited = door_.run_rip_performance_dialog(context.native_window, request);
  if (!edited) {
    return qtui::make_cancelled_command_result("RIP performance dialog cancelled.",
                                               "product_gui_runtime.performance_cancelled");
  }
  settings.rip_performance = normalize_rip_performance_settings(*edited, 0);
  if (!save_rip_settings(settings)) {
    return failed(areas, "RIP performance settings could not be saved.",
                  "product_gui_runtime.performance_save_failed");
  }
  // No preview or subtitle is refreshed here: the new values are put in force and the rows are
  // left as they are.
  apply_settings_to_preview_defaults(areas, settings);
  return succeeded(areas, "RIP performance settings saved.", "product_gui_runtime.settings_performance");
}

// Saves the label settings and then picks the cheapest refresh that shows the change, by comparing
// the values from before and after the dialog.
qtui::CommandResult SettingsDialogCommands::show_sheet_labels_with_result(RuntimeAreas& areas,
                                                                          const qtui::UiWindowContext& context) {
  RipSettings settings = qtui::load_rip_settings_for_window();
  const SheetAnnotationSettings previous = settings.sheet_annotations;
  const std::optional<SheetAnnotationSettings> edited = door_.run_sheet_labels_dialog(
      context.native_window,
      SheetLabelsDialogRequest{previous, qtui::dialog_language(settings), parse_display_units(settings.display_units)});
  if (!edited) {
    return qtui::make_cancelled_command_result("Sheet labels dialog cancelled.",
                                               "product_gui_runtime.sheet_labels_cancelled");
  }
  settings.sheet_annotations = *edited;
  if (!save_rip_settings(settings)) {
    return failed(areas, "Sheet label settings could not be saved.", "product_gui_runtime.sheet_labels_save_failed");
  }
  apply_settings_to_preview_defaults(areas, settings);
  // Tested from the most to the least costly, and the first match wins. Turning on bold text alone
  // fails the layout test, passes the look test and redraws just the label overlay; a change that
  // also alters the layout takes the full rebuild, which covers the look as well.
  if (qtui::sheet_annotations_layout_changed(previous, *edited)) {
    rebuild_preview_from_selection(areas);
  } else if (label_look_changed(previous, *edited)) {
    refresh_sheet_label_overlay(areas);
  } else {
    refresh_row_subtitles(areas);
  }
  return succeeded(areas, "Sheet label settings saved.", "product_gui_runtime.settings_sheet_labels");
}

}  // namespace qor::gui::runtime
