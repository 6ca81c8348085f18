/*
 * Turns a command number into its name through a fixed table and builds the three kinds of result
 * that are not a success, each with its own status.
 */
#include "gui/runtime/command_result.h"

#include <utility>

namespace qor::qtui {
namespace {

// Indexed by the command's value, so the order must follow the enum. The "unknown" entry fills
// place 28 and keeps cancel_rip at 29.
constexpr const char* kCommandNames[] = {
    "add_files",
    "add_folder",
    "add_archive",
    "send_to_rip",
    "zoom_out",
    "zoom_in",
    "zoom_fit",
    "draft_linearization",
    "linearization",
    "linearization_wizard",
    "export_linearization",
    "import_linearization",
    "export_color_config",
    "import_color_config",
    "offer_bundled_color_config",
    "nesting_settings",
    "default_job_settings",
    "printer_settings",
    "image_processing",
    "filename_copies",
    "sheet_annotations",
    "rip_performance",
    "hot_folder",
    "output",
    "startup_update_check",
    "updates",
    "whats_new",
    "language",
    "unknown",
    "cancel_rip",
    "quit",
    "about",
};
// Checks the number of entries, not their order: a name put in the wrong place still compiles.
static_assert(sizeof kCommandNames / sizeof kCommandNames[0] == 32);

CommandResult make_result(std::int32_t status, std::string message, std::string key) {
  CommandResult result;
  result.status = status;
  result.key = std::move(key);
  result.message = std::move(message);
  return result;
}

}  // namespace

const char* main_window_command_name(MainWindowCommand command) {
  // The unsigned cast lets one comparison cover negative values too: -1 becomes 4294967295 and
  // fails the test.
  const auto index = static_cast<std::uint32_t>(command);
  return index < 32 ? kCommandNames[index] : "unknown";
}

CommandResult make_unhandled_command_result(std::string message, std::string key) {
  return make_result(1, std::move(message), std::move(key));
}

CommandResult make_failed_command_result(std::string message, std::string key) {
  return make_result(3, std::move(message), std::move(key));
}

CommandResult make_cancelled_command_result(std::string message, std::string key) {
  return make_result(5, std::move(message), std::move(key));
}

}  // namespace qor::qtui
