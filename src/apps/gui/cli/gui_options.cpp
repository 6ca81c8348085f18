/*
 * Turns the argument list into a GuiOptions record by looking arguments up in two tables, and
 * builds the help text from a third. The lookup tables hold pointers to members, so one loop can
 * set a field it does not name. Options without a value are tried first; one that takes a value
 * also consumes the argument after it. The help table is separate from the lookup tables, so a
 * change to one does not reach the other.
 */
#include "apps/gui/cli/gui_options.h"

#include <cstdio>
#include <string_view>

namespace qor::app_gui {
namespace {

// An option without a value. flag is set to true in the record; second_flag is a further field to
// set, or null when there is none.
struct FlagOption {
  std::string_view name;
  bool GuiOptions::*flag;
  bool GuiOptions::*second_flag;
};

// An option followed by a value, which is stored in the field that path points to. A non-null
// probe_flag makes asking for a report file switch on the probe as well, so the plain probe option
// need not be given too.
struct ValueOption {
  std::string_view name;
  std::string GuiOptions::*path;
  bool GuiOptions::*probe_flag;  // null: the path alone
};

// Several spellings may share a field, as --help and -h do. --qt-main-shell-sample is the one row
// that sets two fields.
constexpr FlagOption kFlagOptions[] = {
    {"--help", &GuiOptions::help, nullptr},
    {"-h", &GuiOptions::help, nullptr},
    {"--version", &GuiOptions::version, nullptr},
    {"--print-app-version-json", &GuiOptions::print_version_json, nullptr},
    {"--print-distribution-mode-json", &GuiOptions::print_distribution_mode_json, nullptr},
    {"--probe-filename-copies-full-persistence-json", &GuiOptions::filename_copies_probe, nullptr},
    {"--probe-qt-main-shell-json", &GuiOptions::main_window_preview_probe, nullptr},
    {"--probe-qt-preview-cache-json", &GuiOptions::preview_cache_probe, nullptr},
    {"--probe-qt-runtime-smoke-json", &GuiOptions::runtime_smoke_probe, nullptr},
    {"--probe-qt-top-menu-ownership-json", &GuiOptions::top_menu_ownership_probe, nullptr},
    {"--probe-qt-ui-responsiveness-json", &GuiOptions::ui_responsiveness_probe, nullptr},
    {"--probe-qt-dialog-geometry-json", &GuiOptions::dialog_geometry_probe, nullptr},
    {"--probe-qt-application-lifecycle-json", &GuiOptions::application_lifecycle_probe, nullptr},
    {"--probe-linearization-wizard-rebuild-json", &GuiOptions::linearization_wizard_rebuild_probe, nullptr},
    {"--probe-qt-linearization-wizard-rebuild-json", &GuiOptions::linearization_wizard_rebuild_probe, nullptr},
    {"--qt-main-shell", &GuiOptions::main_shell, nullptr},
    {"--qt-main-shell-sample", &GuiOptions::main_shell, &GuiOptions::sample_runtime},
    {"--show-qt-about-dialog", &GuiOptions::show_about_dialog, nullptr},
    {"--legacy-main-shell", &GuiOptions::legacy_shell, nullptr},
    {"--show-update-status", &GuiOptions::show_update_status, nullptr},
};

// The two lookup tables share no name; a name placed in both would be taken by the flag table, and
// its value then read as an argument of its own.
constexpr ValueOption kValueOptions[] = {
    {"--first-run-migration-manifest", &GuiOptions::first_run_migration_manifest, nullptr},
    {"--write-app-version-json", &GuiOptions::version_json_path, nullptr},
    {"--write-qt-runtime-smoke-json", &GuiOptions::runtime_smoke_report, &GuiOptions::runtime_smoke_probe},
    {"--write-qt-main-shell-probe-json", &GuiOptions::main_window_preview_report,
     &GuiOptions::main_window_preview_probe},
    {"--write-qt-preview-cache-probe-json", &GuiOptions::preview_cache_report, &GuiOptions::preview_cache_probe},
    {"--write-qt-top-menu-ownership-probe-json", &GuiOptions::top_menu_ownership_report,
     &GuiOptions::top_menu_ownership_probe},
    {"--write-qt-ui-responsiveness-probe-json", &GuiOptions::ui_responsiveness_report,
     &GuiOptions::ui_responsiveness_probe},
    {"--write-qt-dialog-geometry-probe-json", &GuiOptions::dialog_geometry_report,
     &GuiOptions::dialog_geometry_probe},
    {"--write-qt-application-lifecycle-probe-json", &GuiOptions::application_lifecycle_report,
     &GuiOptions::application_lifecycle_probe},
    {"--write-linearization-wizard-rebuild-probe-json", &GuiOptions::linearization_wizard_rebuild_report,
     &GuiOptions::linearization_wizard_rebuild_probe},
    {"--write-qt-linearization-wizard-rebuild-probe-json", &GuiOptions::linearization_wizard_rebuild_report,
     &GuiOptions::linearization_wizard_rebuild_probe},
};

// The options "--help" lists, with their descriptions; the option field is
// 44 characters wide after two spaces, so every description starts at
// column 47, and an option that fills its field puts its description on the
// next line at that column.
struct UsageLine {
  std::string_view option;
  std::string_view description;
};

// A shorter list than the parser accepts: --show-update-status, for example, is parsed but does
// not appear here.
constexpr UsageLine kUsageLines[] = {
    {"--help", "Show this help and exit."},
    {"--version", "Print version and exit."},
    {"--print-app-version-json", "Print version JSON and exit."},
    {"--write-app-version-json <path>", "Write version JSON and exit."},
    {"--print-distribution-mode-json", "Print distribution mode JSON and exit."},
    {"--write-qt-runtime-smoke-json <path>", "Write shared Qt runtime smoke JSON."},
    {"--write-qt-main-shell-probe-json <path>", "Write shared Qt shell probe JSON."},
    {"--write-qt-preview-cache-probe-json <path>", "Write shared Qt preview cache probe JSON."},
    {"--write-qt-dialog-geometry-probe-json <path>", "Write focused Qt dialog geometry probe JSON."},
};

constexpr std::size_t kOptionField = 44;

std::string build_usage_text() {
  std::string text = "ZELVO shared Qt runtime\n\nUsage:\n  zelvo [options]\n\nOptions:\n";
  for (const UsageLine& line : kUsageLines) {
    text += "  ";
    text += line.option;
    // The 42 characters of the preview cache line get two spaces of padding; the 44 of the dialog
    // geometry line leave no gap, so its description moves to the next line after 46 spaces. For a
    // longer option the subtraction below would wrap round, as size_t has no negative values.
    if (line.option.size() >= kOptionField) {
      text += '\n';
      text.append(2 + kOptionField, ' ');
    } else {
      text.append(kOptionField - line.option.size(), ' ');
    }
    text += line.description;
    text += '\n';
  }
  return text;
}

}  // namespace

// parse_gui_options sets the probe flag together with each report path, so the path checks matter
// for a record filled in some other way.
bool GuiOptions::has_probe_mode() const {
  return filename_copies_probe || runtime_smoke_probe || main_window_preview_probe || preview_cache_probe ||
         top_menu_ownership_probe || ui_responsiveness_probe || dialog_geometry_probe ||
         application_lifecycle_probe || linearization_wizard_rebuild_probe || !runtime_smoke_report.empty() ||
         !main_window_preview_report.empty() || !preview_cache_report.empty() ||
         !top_menu_ownership_report.empty() || !ui_responsiveness_report.empty() ||
         !dialog_geometry_report.empty() || !application_lifecycle_report.empty() ||
         !linearization_wizard_rebuild_report.empty();
}

GuiOptions parse_gui_options(const std::vector<std::string>& arguments) {
  GuiOptions options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool matched = false;
    for (const FlagOption& option : kFlagOptions) {
      if (argument != option.name) continue;
      options.*option.flag = true;
      if (option.second_flag != nullptr) options.*option.second_flag = true;
      matched = true;
      break;
    }
    if (matched) continue;
    for (const ValueOption& option : kValueOptions) {
      if (argument != option.name) continue;
      // With --write-app-version-json --version the path becomes --version and the version flag
      // stays false, since the index moves past it. As the last argument the option changes
      // nothing. Given twice, the later path wins.
      if (i + 1 < arguments.size()) {
        options.*option.path = arguments[++i];
        if (option.probe_flag != nullptr) options.*option.probe_flag = true;
      }
      break;
    }
  }
  return options;
}

// Built on the first call and kept, so the reference stays valid after the call.
const std::string& usage_text() {
  static const std::string text = build_usage_text();
  return text;
}

void print_usage() {
  std::fwrite(usage_text().data(), 1, usage_text().size(), stdout);
  std::fflush(stdout);
}

}  // namespace qor::app_gui
