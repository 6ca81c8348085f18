// The Sheet Labels command: the dialog over the settings on disk, then the
// smallest refresh the change needs.

// Engine headers before any Qt header.
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/runtime/product_runtime_service.h"
#include "settings/rip_settings_file.h"

#include "gui/qtui/dialogs/sheet_labels_dialog.h"

namespace qor::qtui {
namespace {

// What only restyles the labels already laid out.
bool label_look_changed(const SheetAnnotationSettings& before, const SheetAnnotationSettings& after) {
  // Font size, offsets and placement are not compared here. The color is compared unmasked, while
  // the dialog hands it back cut to 24 bits, so a stored value with higher bits set counts as a
  // change.
  return before.label_color_rgb != after.label_color_rgb || before.label_font_family != after.label_font_family ||
         before.label_bold != after.label_bold || before.label_italic != after.label_italic ||
         before.label_underline != after.label_underline ||
         before.sheet_label_logo_path != after.sheet_label_logo_path ||
         before.sheet_label_counter_enabled != after.sheet_label_counter_enabled;
}

}  // namespace

CommandResult QtSettingsDialogs::show_sheet_labels_with_result(Service& service, const UiWindowContext&) {
  RipSettings settings = load_rip_settings();
  // Kept apart because settings.sheet_annotations is overwritten below and the choice of refresh
  // needs the old values.
  const SheetAnnotationSettings previous = settings.sheet_annotations;
  SheetAnnotationSettings edited;
  if (!run_sheet_labels_dialog(previous, dialog_language(settings), parse_display_units(settings.display_units),
                               edited)) {
    return make_cancelled_command_result("Sheet labels dialog cancelled.",
                                         "product_gui_runtime.sheet_labels_cancelled");
  }
  settings.sheet_annotations = edited;
  // A failed save returns before the preview is touched, so the preview never shows labels that
  // the settings file lacks.
  if (!save_rip_settings(settings)) {
    return service.failed("Sheet label settings could not be saved.", "product_gui_runtime.sheet_labels_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  // Layout is tested first, so an edit that changes both layout and look takes only the rebuild.
  // OK with nothing changed falls through to the last branch.
  if (sheet_annotations_layout_changed(previous, edited)) {
    service.rebuild_preview_from_selection();
  } else if (label_look_changed(previous, edited)) {
    service.refresh_sheet_label_overlay();
  } else {
    service.refresh_row_subtitles();
  }
  return service.succeeded("Sheet label settings saved.", "product_gui_runtime.settings_sheet_labels");
}

}  // namespace qor::qtui
