#include "gui/qtui/dialogs/settings_dialog_launchers.h"

// Engine headers before any Qt header.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include "gui/qtui/dialogs/about_dialog.h"
#include "gui/qtui/dialogs/whats_new_command.h"
#include "gui/qtui/dialogs/channel_color_map_print.h"
#include "gui/qtui/dialogs/edit_size_dialog.h"
#include "gui/qtui/dialogs/filename_copies_dialog.h"
#include "gui/qtui/dialogs/job_settings_dialog.h"
#include "gui/qtui/dialogs/language_dialog.h"
#include "gui/qtui/dialogs/output_dialog.h"
#include "gui/qtui/dialogs/printer_settings_dialog.h"
#include "gui/qtui/dialogs/update_dialog.h"

#include <memory>
#include <utility>

namespace qor::qtui {

CommandResult QtSettingsDialogs::show_printer_settings_with_result(Service& service, const UiWindowContext& context) {
  const RipSettings settings = load_rip_settings();
  PrinterSettingsDialogRequest request;
  request.job_settings = load_job_settings(settings);
  request.language = dialog_language(settings);
  PrinterSettingsDialogResult result;
  if (!run_printer_settings_dialog(request, result)) {
    return make_cancelled_command_result("Printer settings dialog cancelled.", "product_gui_runtime.printer_cancelled");
  }
  // Read again: only the printer's own fields change, whatever else was
  // edited on disk while the dialog was open.
  JobSettings saved = load_job_settings(settings);
  static_cast<PrinterTarget&>(saved) = result.job_settings.target();
  saved.print_mode = result.job_settings.print_mode;
  saved.output_channel_map = result.job_settings.output_channel_map;
  saved.extra_output_channels_enabled = result.job_settings.extra_output_channels_enabled;
  if (!save_job_settings(saved)) {
    return service.failed("Printer settings could not be saved.", "product_gui_runtime.printer_save_failed");
  }
  if (result.print_color_map_requested) return print_channel_color_map(service, context, settings, saved);
  return service.succeeded("Printer settings saved.", "product_gui_runtime.printer_settings_dialog");
}

CommandResult QtSettingsDialogs::show_output_settings_with_result(Service& service, const UiWindowContext& context) {
  RipSettings settings = load_rip_settings();
  const OutputDialogValues values = output_dialog_values(settings);
  OutputDialogValues edited;
  if (!run_output_dialog_for_window(context.native_window, values, dialog_language(settings), edited)) {
    return make_cancelled_command_result("Output settings dialog cancelled.", "product_gui_runtime.output_cancelled");
  }
  store_output_dialog_values(edited, settings);
  if (!save_rip_settings(settings)) {
    return service.failed("Output settings could not be saved.", "product_gui_runtime.output_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  service.refresh_row_subtitles();
  (void)service.refresh_rip_output_send_flags(true);
  return service.succeeded("Output settings saved.", "product_gui_runtime.settings_output");
}

bool QtSettingsDialogs::run_edit_size_dialog_for_window(std::uintptr_t parent_window,
                                                        const gui::runtime::EditSizeDialogRequest& request,
                                                        gui::runtime::EditSizeDialogAnswer& answer) {
  return qtui::run_edit_size_dialog_for_window(parent_window, request, answer);
}

CommandResult QtSettingsDialogs::show_default_job_settings_with_result(Service& service,
                                                                       const UiWindowContext& context) {
  const RipSettings settings = load_rip_settings();
  JobSettingsDialogRequest request;
  request.mode = JobSettingsDialogMode::default_settings;
  request.settings = load_job_settings(settings);
  request.display_units = parse_display_units(settings.display_units);
  request.language = dialog_language(settings);
  const JobSettings before = request.settings;
  JobSettingsDialogResult result;
  if (!run_job_settings_dialog_for_window(context.native_window, request, result)) {
    return make_cancelled_command_result("Default job settings dialog cancelled.",
                                         "product_gui_runtime.default_job_cancelled");
  }
  if (!save_job_settings(result.settings)) {
    return service.failed("Default job settings could not be saved.", "product_gui_runtime.default_job_save_failed");
  }
  if (job_settings_geometry_differs(before, result.settings)) {
    service.rebuild_preview_from_selection();
  } else {
    service.refresh_row_subtitles();
  }
  return service.succeeded("Default job settings saved.", "product_gui_runtime.default_job_settings");
}

CommandResult QtSettingsDialogs::show_job_settings_for_row_with_result(Service& service, const std::string& row_id,
                                                                       const UiWindowContext& context) {
  const PreparationRow* row = service.find_preparation_row(row_id);
  if (row == nullptr) {
    return make_failed_command_result("Job settings target row is missing.",
                                      "product_gui_runtime.job_settings_target_missing");
  }
  if (row->kind == "nest_file") {
    return make_failed_command_result("Nested files use the nest job settings override.",
                                      "product_gui_runtime.job_settings_nested_file_unsupported");
  }
  const RipSettings settings = load_rip_settings();
  JobSettingsDialogRequest request;
  request.mode = row->kind == "nest" ? JobSettingsDialogMode::nest_override : JobSettingsDialogMode::file_override;
  request.title = gui::runtime::row_display_title(*row);
  request.settings = load_job_settings(settings);
  if (auto stored = service.row_job_settings.find(row_id); stored != service.row_job_settings.end()) {
    request.existing_override = stored->second;
  }
  request.display_units = parse_display_units(settings.display_units);
  request.language = dialog_language(settings);
  JobSettingsDialogResult result;
  if (!run_job_settings_dialog_for_window(context.native_window, request, result)) {
    return make_cancelled_command_result("Job settings dialog cancelled.", "product_gui_runtime.job_settings_cancelled");
  }
  if (result.apply && result.override_fields) {
    service.row_job_settings[row_id] = *result.override_fields;
  } else {
    service.row_job_settings.erase(row_id);
  }
  service.refresh_all_row_metadata();
  service.row_preview_images.clear();
  service.row_processed_images.clear();
  service.rebuild_preview_from_selection();
  return service.succeeded(result.apply ? "Job settings override applied." : "Job settings override removed.",
                           "product_gui_runtime.job_settings");
}

CommandResult QtSettingsDialogs::show_filename_copies_with_result(Service& service, const UiWindowContext&) {
  RipSettings settings = load_rip_settings();
  FilenameCopiesSettings edited;
  if (!run_filename_copies_dialog(settings.filename_copies, dialog_language(settings), edited)) {
    return make_cancelled_command_result("Filename/copies dialog cancelled.",
                                         "product_gui_runtime.filename_copies_cancelled");
  }
  edited.markers = normalize_copies_markers(edited.markers);
  settings.filename_copies = edited;
  if (!save_rip_settings(settings)) {
    return service.failed("Filename/copies settings could not be saved.",
                          "product_gui_runtime.filename_copies_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  return service.succeeded("Filename/copies settings saved.", "product_gui_runtime.settings_filename_copies");
}

CommandResult QtSettingsDialogs::show_language_with_result(Service& service, const UiWindowContext&) {
  RipSettings settings = load_rip_settings();
  const UiLanguage stored = parse_ui_language(settings.ui_language);
  const std::string stored_units = display_units_name(parse_display_units(settings.display_units));
  UiLanguage chosen = stored;
  std::string chosen_units = stored_units;
  if (!run_language_dialog(stored, stored_units, ui_language_resolve(stored), chosen, chosen_units)) {
    return make_cancelled_command_result("Language/units dialog cancelled.", "product_gui_runtime.language_cancelled");
  }
  settings.ui_language = ui_language_code(chosen);
  settings.display_units = display_units_name(parse_display_units(chosen_units));
  if (!save_rip_settings(settings)) {
    return service.failed("Language/units settings could not be saved.", "product_gui_runtime.language_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  service.refresh_row_subtitles();
  return service.succeeded("Language/units settings saved.", "product_gui_runtime.language");
}

CommandResult QtSettingsDialogs::handle_app_menu_command(Service& service, const MainWindowCommandRequest& request,
                                                         const UiWindowContext& context) {
  switch (request.command) {
    case MainWindowCommand::language:
      return show_language_with_result(service, context);
    case MainWindowCommand::about:
      if (show_about_dialog() == 0) return service.succeeded("About dialog completed.", "product_gui_runtime.about");
      return service.failed("About dialog could not be shown.", "product_gui_runtime.about_failed");
    case MainWindowCommand::whats_new:
      return show_whats_new_with_result(service, context);
    default:
      return make_unhandled_command_result("Unsupported application menu command.",
                                           "product_gui_runtime.app_menu_unsupported");
  }
}

bool QtSettingsDialogs::run_update_dialog_for_window(std::uintptr_t owner_window,
                                                     const gui::runtime::UpdateDialogCallbacks& callbacks) {
  return qtui::run_update_dialog_for_window(static_cast<NativeWindowHandle>(owner_window), callbacks);
}

void install_settings_dialogs() {
  gui::runtime::RuntimeSeams seams = gui::runtime::runtime_seams();
  seams.settings_dialogs = std::make_shared<QtSettingsDialogs>();
  gui::runtime::install_runtime_seams(std::move(seams));
}

}  // namespace qor::qtui
