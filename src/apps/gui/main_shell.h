#pragma once

// The operator's ordinary run: the first-launch test for the bundled colour
// configurations, the product runtime with its callbacks, the start-up
// commands (colour-config offer, update check, update status) and the main
// window; in sample mode the window over the sample snapshot instead. Closing
// on SIGTERM or SIGHUP goes through the window's own close path.

#include "apps/gui/cli/gui_options.h"
#include "gui/runtime/main_window_callbacks.h"

#include <string>

namespace qor::app_gui {

struct MainShellMode {
  bool main_shell = false;
  bool product_runtime = false;
  bool sample_runtime = false;
  bool startup_update_check = false;
  bool show_update_status = false;
};

struct MainShellLaunch {
  MainShellMode mode;
  qtui::MainWindowSnapshot initial;
  qtui::MainWindowCallbacks callbacks;
};

MainShellMode main_shell_mode_from_flags(bool main_shell, bool sample, bool show_update_status);

// The main window's result.
int run_main_shell(const GuiOptions& options);
int run_main_shell_window(MainShellLaunch launch);

// Appends the start-up commands of `mode` after what the callbacks already
// hold: the update check, then the update status; nothing in sample mode.
void queue_startup_commands(const MainShellMode& mode, qtui::MainWindowCallbacks& callbacks);

// A first launch (no "settings.json" under "ZELVO" or "QOR_RIP", no answer
// file of an earlier offer) with a bundled colour configuration in the
// program folder's "color_configs".
bool should_offer_color_config_packages();

// An entry of any type at the configuration file; false when the folder
// cannot be resolved or the entry cannot be asked about.
bool config_file_exists(const std::string& folder_name, const std::string& file_name);

}  // namespace qor::app_gui
