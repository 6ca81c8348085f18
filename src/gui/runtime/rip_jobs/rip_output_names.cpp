// The names and choices around finished RIP outputs that the runtime makes
// on the UI thread: the path the save dialog proposes and the output list's
// selection.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "nesting/vector/preview_image.h"
#include "settings/job_settings_file.h"
#include "settings/print_modes.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

namespace qor::gui::runtime {
namespace fs = std::filesystem;

// Name and folder are settled separately: the first print file gives both, and an output without
// files gets a default name with the extension of the configured target and no folder yet.
std::string suggested_rip_output_save_path(const RipOutputs& outputs, const RipSettings& settings,
                                           const std::string& id) {
  std::string name;
  fs::path folder;
  const auto record = outputs.records().find(id);
  if (record != outputs.records().end() && !record->second.output_paths.empty()) {
    const fs::path first(record->second.output_paths.front());
    name = first.filename().string();
    folder = first.parent_path();
  } else {
    name = "rip_output" + print_file_extension(load_job_settings(settings).target());
  }
  // Replaces the folder only; the name chosen above stays.
  if (settings.custom_output_folder_enabled && !settings.custom_output_folder_path.empty()) {
    folder = settings.custom_output_folder_path;
  }
  // Reached when the print file path had no parent folder or there was no print file. If the
  // current directory cannot be read, the bare name is the answer.
  if (folder.empty()) {
    std::error_code ec;
    folder = fs::current_path(ec);
    if (ec) return name;
  }
  return (folder / name).string();
}

// The current id is taken from the list before the set is built, because the set sorts its ids and
// loses which came first. An empty list clears the selection.
qtui::CommandResult set_rip_output_selection(RuntimeAreas& areas, const std::vector<std::string>& ids) {
  const std::string current = ids.empty() ? std::string() : ids.front();
  std::set<std::string> selected(ids.begin(), ids.end());
  areas.rip_outputs().select_rows(selected);
  // One list holds the selection at a time.
  if (!selected.empty()) areas.runtime_state().clear_preparation_selection();
  areas.runtime_state().current_output_id = current;
  // Moved only here, after the row selection and the emptiness test have used the set.
  areas.runtime_state().selected_output_ids = std::move(selected);
  areas.workspace().single_row().clear();

  const auto record = areas.rip_outputs().records().find(current);
  // An unknown id, or a record without preview sheets, empties the preview and its title, so the
  // sheets of the previous selection do not linger.
  if (record != areas.rip_outputs().records().end() && !record->second.preview_sheets.empty()) {
    areas.workspace().show_sheets(record->second.preview_sheets);
    areas.workspace().set_title(record->second.preview_title);
  } else {
    areas.workspace().clear_sheets();
    areas.workspace().set_title({});
  }
  // Counts up even when the same ids are selected again.
  ++areas.runtime_state().rows_revision;
  return ok_result_and_notify(areas, "product_gui_runtime.output_selection");
}

}  // namespace qor::gui::runtime
