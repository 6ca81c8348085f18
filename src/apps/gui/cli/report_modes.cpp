/*
 * Answers the options that only print or write a text, and tells the caller whether that was the
 * whole job: an exit code means stop, nullopt means carry on. The first match wins, so --help with
 * --version prints only the usage.
 */
#include "apps/gui/cli/report_modes.h"

#include "apps/gui/cli/report_output.h"
#include "core/build_info.h"
#include "platform/installation.h"

#include <nlohmann/json.hpp>

namespace qor::app_gui {

std::optional<int> answer_report_mode(const GuiOptions& options) {
  if (options.help) {
    print_usage();
    return 0;
  }
  if (options.version) {
    print_line_to_stdout(build_version_text());
    return 0;
  }
  if (options.print_version_json || !options.version_json_path.empty()) {
    const std::string text = build_info_json();
    if (options.print_version_json) print_line_to_stdout(text);
    // Without a path the left side is already true, so only a failed file write gives 1; a
    // requested print has gone out by then.
    const bool written = options.version_json_path.empty() || write_text_file(options.version_json_path, text);
    return written ? 0 : 1;
  }
  if (options.print_distribution_mode_json) {
    print_line_to_stdout(distribution_mode_json());
    return 0;
  }
  return std::nullopt;
}

std::string distribution_mode_json() {
  using json = nlohmann::json;
  const InstallationInfo info = detect_installation();
  const json document = {
      {"schema", "zelvo.distribution_mode_probe.v1"},
      {"kind", install_kind_name(info.kind)},
      {"executable_dir", info.executable_dir},
      {"reason", info.reason},
      {"migration_required", info.migration_required},
      {"productive_use_allowed", info.productive_use_allowed},
  };
  // Bytes that are not valid UTF-8, possible in a folder name, become U+FFFD; the default handler
  // would throw.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor::app_gui
