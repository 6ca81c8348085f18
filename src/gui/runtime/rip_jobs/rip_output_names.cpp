// The names and choices around finished RIP outputs that the runtime makes
// on the UI thread: the path the save dialog proposes and the output list's
// selection.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "nesting/vector/preview_image.h"
#include "settings/job_settings_file.h"
#include "settings/print_modes.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

namespace qor::gui::runtime {
namespace fs = std::filesystem;

std::string ProductQtRuntimeService::suggested_rip_output_save_path(const std::string& id) const {
  std::string name;
  fs::path folder;
  const auto record = rip_outputs_.records().find(id);
  if (record != rip_outputs_.records().end() && !record->second.output_paths.empty()) {
    const fs::path first(record->second.output_paths.front());
    name = first.filename().string();
    folder = first.parent_path();
  } else {
    name = "rip_output" + print_file_extension(load_job_settings(settings_.rip_settings()).target());
  }
  if (settings_.rip_settings().custom_output_folder_enabled &&
      !settings_.rip_settings().custom_output_folder_path.empty()) {
    folder = settings_.rip_settings().custom_output_folder_path;
  }
  if (folder.empty()) {
    std::error_code ec;
    folder = fs::current_path(ec);
    if (ec) return name;
  }
  return (folder / name).string();
}

qtui::CommandResult ProductQtRuntimeService::set_rip_output_selection(const std::vector<std::string>& ids) {
  const std::string current = ids.empty() ? std::string() : ids.front();
  std::set<std::string> selected(ids.begin(), ids.end());
  for (auto& row : runtime_state_.ready_output_rows) row.selected = selected.count(row.id) != 0;
  // One list holds the selection at a time.
  if (!selected.empty()) runtime_state_.clear_preparation_selection();
  runtime_state_.current_output_id = current;
  runtime_state_.selected_output_ids = std::move(selected);
  workspace_.single_row() = SinglePreviewRow{};

  const auto record = rip_outputs_.records().find(current);
  if (record != rip_outputs_.records().end() && !record->second.preview_sheets.empty()) {
    workspace_.sheets() = record->second.preview_sheets;
    workspace_.set_title(record->second.preview_title);
  } else {
    workspace_.sheets().clear();
    workspace_.set_title({});
  }
  refresh_ready_output_summary();
  ++runtime_state_.rows_revision;
  return ok_result_and_notify("product_gui_runtime.output_selection");
}

}  // namespace qor::gui::runtime
