/*
 * Supplies the plain-data half of the settings dialogs: reading the settings for a window, moving
 * the output fields to and from a dialog, and deciding whether an edit changed the layout. Output
 * values are copied out unchanged and normalised only when written back, so bad dialog input is
 * corrected on its way into the settings. The two layout checks share one tolerant length
 * comparison. Apart from the settings load, which reads the disk, the functions work only on their
 * arguments; nothing here saves.
 */
#include "gui/runtime/settings_dialog_door.h"

#include "platform/json_file_io.h"
#include "settings/rip_settings_file.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace qor::qtui {
namespace {

int output_port_or_default(int port) { return port >= 1 && port <= 65535 ? port : 9100; }

}  // namespace

UiLanguage dialog_language(const RipSettings& settings) {
  return ui_language_resolve(parse_ui_language(settings.ui_language));
}

RipSettings load_rip_settings_for_window() {
  RipSettings settings = load_rip_settings();
  nlohmann::json document;
  bool missing = false;
  // A successful read counts as naming no language only if the root is an object without the key.
  // After a failed read only `missing` decides, so an unreadable file that does exist keeps the
  // language loaded above.
  const bool names_none = read_json_file(rip_settings_path(), 0, document, nullptr, &missing)
                              ? document.is_object() && !document.contains("ui_language")
                              : missing;
  if (names_none) settings.ui_language = "system";
  return settings;
}

OutputDialogValues output_dialog_values(const RipSettings& s) {
  OutputDialogValues v;
  v.custom_output_folder_enabled = s.custom_output_folder_enabled;
  v.custom_output_folder_path = s.custom_output_folder_path;
  v.output_target = s.output_target;
  v.output_tcp_host = s.output_tcp_host;
  v.output_tcp_port = s.output_tcp_port;
  v.output_tcp_auto_send = s.output_tcp_auto_send;
  v.output_tcp_delete_after_send = s.output_tcp_delete_after_send;
  v.output_tcp_safe_transfer_speed = s.output_tcp_safe_transfer_speed;
  v.output_tcp_printexp_diagnostics_enabled = s.output_tcp_printexp_diagnostics_enabled;
  v.output_tcp_printexp_folder = s.output_tcp_printexp_folder;
  v.display_units = s.display_units;
  return v;
}

// Overwrites only the output fields and the units; everything else in `s` stays, so pass settings
// that are already loaded.
void store_output_dialog_values(const OutputDialogValues& v, RipSettings& s) {
  s.custom_output_folder_enabled = v.custom_output_folder_enabled;
  s.custom_output_folder_path = v.custom_output_folder_path;
  s.output_tcp_auto_send = v.output_tcp_auto_send;
  s.output_tcp_delete_after_send = v.output_tcp_delete_after_send;
  s.output_tcp_safe_transfer_speed = v.output_tcp_safe_transfer_speed;
  s.output_tcp_printexp_diagnostics_enabled = v.output_tcp_printexp_diagnostics_enabled;
  s.output_tcp_printexp_folder = v.output_tcp_printexp_folder;
  // The match is exact: "TCP" or an empty target is stored as "file".
  s.output_target = v.output_target == "tcp" ? "tcp" : "file";
  s.output_tcp_host = v.output_tcp_host.empty() ? "127.0.0.1" : v.output_tcp_host;
  // For example, 0 and 70000 both become 9100, while 65535 is kept.
  s.output_tcp_port = output_port_or_default(v.output_tcp_port);
  s.display_units = display_units_name(parse_display_units(v.display_units));
}

bool job_settings_geometry_differs(const JobSettings& a, const JobSettings& b) {
  // With this tolerance a margin going from 0.25 to 0.25005 is no change, but 0.25 to 0.2502 is.
  const auto differ = [](float x, float y) { return lengths_differ(x, y, 1e-4f); };
  return differ(a.nesting_gap_in, b.nesting_gap_in) || differ(a.sheet_width_in, b.sheet_width_in) ||
         differ(a.max_length_in, b.max_length_in) || differ(a.sheet_margin_left_in, b.sheet_margin_left_in) ||
         differ(a.sheet_margin_right_in, b.sheet_margin_right_in) ||
         differ(a.sheet_margin_top_in, b.sheet_margin_top_in) ||
         differ(a.sheet_margin_bottom_in, b.sheet_margin_bottom_in) || a.sheet_placement_mode != b.sheet_placement_mode;
}

bool lengths_differ(float a, float b, float tolerance) {
  if (std::isfinite(a) && std::isfinite(b)) {
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) > static_cast<double>(tolerance);
  }
  // Reached when at least one value is not finite. A subtraction involving NaN gives NaN, which
  // never exceeds the tolerance, so the change would go unnoticed; here infinity against 5 differs
  // and infinity against itself does not.
  return std::isnan(a) || std::isnan(b) || a != b;
}

// The logo path counts only as present or absent: swapping one logo file for another returns
// false, while adding or removing one returns true.
bool sheet_annotations_layout_changed(const SheetAnnotationSettings& before, const SheetAnnotationSettings& after) {
  constexpr float kTolerance = 1e-4f;
  return before.item_labels_enabled != after.item_labels_enabled ||
         before.item_label_placement != after.item_label_placement ||
         lengths_differ(before.item_label_offset_in, after.item_label_offset_in, kTolerance) ||
         lengths_differ(before.item_label_font_height_in, after.item_label_font_height_in, kTolerance) ||
         lengths_differ(before.label_edge_margin_in, after.label_edge_margin_in, kTolerance) ||
         before.sheet_label_enabled != after.sheet_label_enabled ||
         before.sheet_label_placement != after.sheet_label_placement ||
         lengths_differ(before.sheet_label_offset_in, after.sheet_label_offset_in, kTolerance) ||
         lengths_differ(before.sheet_label_font_height_in, after.sheet_label_font_height_in, kTolerance) ||
         before.sheet_label_logo_enabled != after.sheet_label_logo_enabled ||
         before.sheet_label_logo_path.empty() != after.sheet_label_logo_path.empty() ||
         lengths_differ(before.sheet_label_logo_height_in, after.sheet_label_logo_height_in, kTolerance);
}

}  // namespace qor::qtui
