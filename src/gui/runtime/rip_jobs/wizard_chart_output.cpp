/*
 * Prepares what the wizard's chart print needs to know about output, without keeping any state
 * between calls. The merged settings go into every RIP job, the mode name chooses the wording of
 * progress and completion texts, and the folder list becomes the closing message when files were
 * saved to disk.
 */
#include "gui/runtime/rip_jobs/wizard_chart_output.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qor::gui::runtime {

// Starts from the chart and overwrites field by field, so an output setting that is not listed
// here silently keeps the chart's value.
RipSettings apply_current_output_settings(const RipSettings& chart, const RipSettings& current) {
  RipSettings out = chart;
  out.custom_output_folder_enabled = current.custom_output_folder_enabled;
  out.custom_output_folder_path = current.custom_output_folder_path;
  out.output_target = current.output_target;
  out.output_tcp_host = current.output_tcp_host;
  out.output_tcp_port = current.output_tcp_port;
  out.output_tcp_auto_send = current.output_tcp_auto_send;
  out.output_tcp_delete_after_send = current.output_tcp_delete_after_send;
  out.output_tcp_safe_transfer_speed = current.output_tcp_safe_transfer_speed;
  out.output_tcp_printexp_diagnostics_enabled = current.output_tcp_printexp_diagnostics_enabled;
  out.output_tcp_printexp_folder = current.output_tcp_printexp_folder;
  out.rip_performance = current.rip_performance;
  out.ui_language = current.ui_language;
  out.display_units = current.display_units;
  return out;
}

std::string wizard_chart_mode_name(const std::string& text) {
  return text.find("final") != std::string::npos ? "final" : "draft";
}

std::vector<std::string> distinct_output_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    // The path without its last component and the separators before it; the root stays.
    std::size_t end = path.find_last_of("/\\");
    if (end == std::string::npos) continue;
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
    // For "/chart.prn" the only separator is at 0, so the root "/" is kept; for "/out//a.prn" the
    // loop steps back over both separators and leaves "/out".
    const std::string parent = end == 0 ? path.substr(0, 1) : path.substr(0, end);
    std::error_code ec;
    // With the error_code overload a file system failure lands in ec, and this one path falls back
    // to its plain parent text.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(parent, ec);
    std::string folder = ec ? parent : canonical.string();
    // "a/sub/.." normalises to "a/": the same folder as "a".
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

}  // namespace qor::gui::runtime
