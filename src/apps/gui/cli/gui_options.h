#pragma once

// The command line of zelvo_gui: the parsed record, its parser and the usage
// text of "--help". Which mode a combination selects is gui_main's business.

#include <string>
#include <vector>

namespace qor::app_gui {

struct GuiOptions {
  bool help = false;
  bool version = false;
  bool print_version_json = false;
  bool print_distribution_mode_json = false;
  bool filename_copies_probe = false;
  bool runtime_smoke_probe = false;
  bool main_window_preview_probe = false;
  bool preview_cache_probe = false;
  bool top_menu_ownership_probe = false;
  bool ui_responsiveness_probe = false;
  bool dialog_geometry_probe = false;
  bool application_lifecycle_probe = false;
  bool linearization_wizard_rebuild_probe = false;
  bool main_shell = false;  // accepted; nothing reads it
  bool sample_runtime = false;
  bool show_about_dialog = false;
  bool legacy_shell = false;
  bool show_update_status = false;

  // Verbatim arguments (UTF-8 bytes); empty when not given.
  std::string first_run_migration_manifest;
  std::string version_json_path;
  std::string runtime_smoke_report;
  std::string main_window_preview_report;
  std::string preview_cache_report;
  std::string top_menu_ownership_report;
  std::string ui_responsiveness_report;
  std::string dialog_geometry_report;
  std::string application_lifecycle_report;
  std::string linearization_wizard_rebuild_report;

  // A self-test run: any probe flag or probe report path.
  bool has_probe_mode() const;
};

// Whole-string, case-sensitive matching from index 1 (index 0 is the program
// path); a value option takes the next argument even when it looks like an
// option; anything unrecognised is ignored. Never fails.
GuiOptions parse_gui_options(const std::vector<std::string>& arguments);

// The 16 lines of "--help", each ending in a line feed.
const std::string& usage_text();
void print_usage();

}  // namespace qor::app_gui
