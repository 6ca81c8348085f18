#include "apps/gui/main_shell.h"

#include "apps/gui/close_requests.h"
#include "apps/gui/probes/sample_runtime.h"
#include "apps/gui/single_instance.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/runtime/builtin_color_configs.h"
#include "gui/runtime/first_launch_color_config.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "platform/app_dirs.h"
#include "settings/rip_settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;

// An entry of any type (lstat: a dangling link counts); errors count as absent.
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

void append_command(qtui::MainWindowCallbacks& callbacks, qtui::MainWindowCommand command) {
  callbacks.startup_requests.push_back({command, {}});
}

}  // namespace

MainShellMode main_shell_mode_from_flags(bool main_shell, bool sample, bool show_update_status) {
  MainShellMode mode;
  mode.main_shell = main_shell;
  if (!main_shell) return mode;
  if (sample) {
    mode.sample_runtime = true;
    return mode;
  }
  mode.product_runtime = true;
  mode.startup_update_check = true;
  mode.show_update_status = show_update_status;
  return mode;
}

void queue_startup_commands(const MainShellMode& mode, qtui::MainWindowCallbacks& callbacks) {
  if (mode.sample_runtime) return;
  if (mode.startup_update_check) append_command(callbacks, qtui::MainWindowCommand::startup_update_check);
  if (mode.show_update_status) append_command(callbacks, qtui::MainWindowCommand::updates);
}

bool config_file_exists(const std::string& folder_name, const std::string& file_name) {
  // Looking must not make the folder (an empty "QOR_RIP" beside "ZELVO" at
  // every start).
  const AppDirResult file = existing_app_config_file_path(folder_name, file_name);
  return file.ok && !file.path.empty() && entry_exists(file.path);
}

bool should_offer_color_config_packages() {
  if (config_file_exists(product_display_name(), "settings.json") || config_file_exists("QOR_RIP", "settings.json")) {
    return false;
  }
  // The answer file the offer's dialog writes, whatever the operator chose.
  const std::string prompt = gui::runtime::first_launch_color_config_prompt_path();
  if (!prompt.empty() && entry_exists(prompt)) return false;
  // The same files the offer then imports.
  for (const gui::runtime::BuiltinColorConfig& config : gui::runtime::builtin_color_configs()) {
    if (entry_exists(gui::runtime::bundled_color_config_path(config))) return true;
  }
  return false;
}

int run_main_shell_window(MainShellLaunch launch) {
  ShellEventLoopHooks hooks;
  ForwardRequestListener later_starts;
  // The window goes at once when its close is decided; from then on a later
  // start waits for this program to end instead of asking for its window.
  launch.callbacks.closing = [&later_starts] { later_starts.stop(); };
  int code = 0;
  if (launch.mode.sample_runtime) {
    // Only the sample snapshot drives the window.
    launch.callbacks.runtime.reset();
    launch.callbacks.snapshot = nullptr;
    code = qtui::run_main_window(make_sample_runtime(), std::move(launch.callbacks));
  } else {
    queue_startup_commands(launch.mode, launch.callbacks);
    code = qtui::run_main_window(launch.initial, std::move(launch.callbacks));
  }
  return code;
}

int run_main_shell(const GuiOptions& options) {
  const bool offer = should_offer_color_config_packages();
  MainShellLaunch launch;
  launch.callbacks = gui::runtime::make_product_qt_callbacks(offer);
  launch.mode = main_shell_mode_from_flags(true, options.sample_runtime, options.show_update_status);
  return run_main_shell_window(std::move(launch));
}

}  // namespace qor::app_gui
