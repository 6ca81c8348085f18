#pragma once

// The commands of the main window's menus and toolbar, the request that
// carries one, its result and the availability answer. Shared by the whole
// runtime and by the window.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::qtui {

enum class MainWindowCommand : std::int32_t {
  add_files = 0,
  add_folder = 1,
  add_archive = 2,
  send_to_rip = 3,
  zoom_out = 4,
  zoom_in = 5,
  zoom_fit = 6,
  draft_linearization = 7,
  linearization = 8,
  linearization_wizard = 9,
  export_linearization = 10,
  import_linearization = 11,
  export_color_config = 12,
  import_color_config = 13,
  offer_bundled_color_config = 14,
  nesting_settings = 15,
  default_job_settings = 16,
  printer_settings = 17,
  image_processing = 18,
  filename_copies = 19,
  sheet_annotations = 20,
  rip_performance = 21,
  hot_folder = 22,
  output = 23,
  startup_update_check = 24,
  updates = 25,
  whats_new = 26,
  language = 27,
  // 28 is unused: it has no name and no family of its own.
  cancel_rip = 29,
  quit = 30,
  about = 31,
};

// The command's name; "unknown" for 28 and for anything outside 0..31.
const char* main_window_command_name(MainWindowCommand command);

struct MainWindowCommandRequest {
  MainWindowCommand command = MainWindowCommand::add_files;
  std::vector<std::string> arguments;  // send_to_rip: the row ids to rip
};

// status: 0 done, 1 not handled, 3 failed, 5 cancelled.
struct CommandResult {
  std::int32_t status = 0;
  std::string key;      // always begins with "product_gui_runtime."
  std::string message;  // English text for the operator
};

struct CommandAvailability {
  bool enabled = true;
  bool visible = true;
  std::string reason;  // empty when available
};

// The free builders take the message first and the key second and move both
// into the result unchanged.
CommandResult make_unhandled_command_result(std::string message, std::string key);
CommandResult make_failed_command_result(std::string message, std::string key);
CommandResult make_cancelled_command_result(std::string message, std::string key);

}  // namespace qor::qtui
