// Actions 5, 7 and 8 of the main command executor: the RIP output list.

#include "gui/runtime/main_command_outputs.h"

#include "core/file_paths.h"
#include "core/text_encoding.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"

#include "gui/platform/file_chooser_seam.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

// Offered by the single-file save alone; the folder save takes no filters.
const gui::FileFilters kPrintFileFilters = {gui::FileFilterKind::print_files, gui::FileFilterKind::all_files};

// Asks for a target file, then writes the one file of the record there. The result has three
// forms: cancelled when no file is chosen, failed with a reason, or succeeded with the normalized
// path. The record id may be empty when the caller found no holder.
qtui::CommandResult save_one_output(RuntimeAreas& areas, const std::string& record_id,
                                    const qtui::UiWindowContext& context) {
  std::u16string default_name = utf8_to_wide(
      suggested_rip_output_save_path(areas.rip_outputs(), areas.settings().rip_settings(), record_id));
  // The suggestion can come back empty; the dialog then still gets a usable name, and the suffix
  // below is derived from it.
  if (default_name.empty()) default_name = u"rip_output.prt";
  // Must follow the fallback, so that the suffix belongs to the name the dialog really offers.
  const std::u16string suffix = output_file_suffix(wide_to_utf8(default_name));
  std::string chosen;
  if (!gui::choose_save_file(context.native_window, u"Save RIP Output", kPrintFileFilters, suffix.c_str(),
                              default_name.c_str(), chosen)) {
    // A dismissed dialog counts as cancelled, not failed, and returns before anything is written.
    return qtui::make_cancelled_command_result("No output file selected.", "product_gui_runtime.output_save_cancelled");
  }
  std::string error;
  if (save_selected_rip_output_file(areas.rip_outputs(), record_id, chosen, &error)) {
    return succeeded(areas, "RIP output saved: " + normalize_path_text(chosen), "product_gui_runtime.output_save");
  }
  // The save's own reason is preferred; the general text stands in only when the save left the
  // error empty.
  return failed(areas, error.empty() ? std::string("Cannot save RIP output.") : error,
                "product_gui_runtime.output_save_failed");
}

// Takes all the selected ids rather than the collected paths, so the save into the folder works
// out the files from the records itself. The operator picks only a folder and is offered no file
// names.
qtui::CommandResult save_output_folder(RuntimeAreas& areas, const std::vector<std::string>& ids,
                                       const qtui::UiWindowContext& context) {
  std::string folder;
  if (!gui::choose_folder(context.native_window, u"Save RIP Outputs", std::string(), folder)) {
    return qtui::make_cancelled_command_result("No output folder selected.",
                                               "product_gui_runtime.output_save_cancelled");
  }
  std::string error;
  if (save_rip_outputs_to_folder(areas.rip_outputs(), ids, folder, &error)) {
    return succeeded(areas, "RIP outputs saved: " + normalize_path_text(folder), "product_gui_runtime.output_save");
  }
  return failed(areas, error.empty() ? std::string("Cannot save RIP outputs.") : error,
                "product_gui_runtime.output_save_failed");
}

}  // namespace

// Has no failure result: the outcome of the removal is dropped, and even an empty id list ends in
// the same notification.
qtui::CommandResult delete_rip_outputs_command(RuntimeAreas& areas, const ProductGuiSideEffectPlan& plan) {
  // Ids that name no output are simply not there any more.
  (void)remove_rip_outputs(areas, plan.row_ids);
  return ok_result_and_notify(areas, "product_gui_runtime.output_delete");
}

qtui::CommandResult save_rip_outputs_command(RuntimeAreas& areas, const ProductGuiSideEffectPlan& plan,
                                             const qtui::UiWindowContext& context) {
  // Runs before the selection is looked at or a dialog opens; any status other than 0 ends the
  // save and is handed on unchanged.
  qtui::CommandResult guard = mandatory_update_guard(areas, context, "Save RIP output");
  if (guard.status != 0) return guard;

  // The number of distinct files decides, not the number of records: one
  // record may hold several sheet files.
  const std::vector<std::string> paths = areas.rip_outputs().collect_rip_output_paths(plan.row_ids);
  // Reached with nothing selected, and also when the selected ids yield no files.
  if (paths.empty()) {
    return qtui::make_failed_command_result("Select at least one RIP output file to save.",
                                            "product_gui_runtime.output_save_requires_selection");
  }
  // One record with three sheet files gives three paths and goes to the folder save, though only
  // one row is selected. Two records that name the same file give one path and go on to the single
  // save.
  if (paths.size() >= 2) return save_output_folder(areas, plan.row_ids, context);

  // The first record that holds the one file.
  const auto holds_path = [&](const std::string& id) {
    // An id may name no record any more; it is then passed over instead of ending the search.
    const auto record = areas.rip_outputs().records().find(id);
    if (record == areas.rip_outputs().records().end()) return false;
    const auto& files = record->second.output_paths;
    return std::find(files.begin(), files.end(), paths.front()) != files.end();
  };
  // Searches in selection order. With ids A and B, where A holds no file and B holds the one path,
  // B is saved; taking the first id blindly would ask for a file that A does not have.
  const auto first = std::find_if(plan.row_ids.begin(), plan.row_ids.end(), holds_path);
  return save_one_output(areas, first == plan.row_ids.end() ? std::string() : *first, context);
}

qtui::CommandResult toggle_rip_output_group_command(RuntimeAreas& areas,
                                                    const ProductGuiSideEffectPlan& plan) {
  // The first selected row wins; the target row counts only when nothing is selected. The rows are
  // rebuilt before the toggle, so the id is looked up in the current list.
  const std::string& id = plan.row_ids.empty() ? plan.target_row_id : plan.row_ids.front();
  (void)areas.rip_outputs().rebuild_rip_output_rows(rip_output_sheet_sizes(areas));
  // The empty test comes first, so the toggle is never tried without an id. On failure the
  // revision stays as it was and no state is saved.
  if (id.empty() || !areas.rip_outputs().toggle_group(id)) {
    return qtui::make_failed_command_result("Selected RIP output group is no longer available.",
                                            "product_gui_runtime.output_group_missing");
  }
  // Raised only after a successful toggle and before the notification, so whoever is notified
  // already finds the new revision.
  ++areas.runtime_state().rows_revision;
  save_rip_outputs_state(areas);
  return ok_result_and_notify(areas, "product_gui_runtime.output_group_toggle");
}

}  // namespace qor::gui::runtime
