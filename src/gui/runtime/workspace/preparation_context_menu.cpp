// The context menu of the preparation list: the menu of the clicked row's
// kind, drawn by the main window, and the work behind each choice.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/workspace_link.h"

#include <algorithm>

namespace qor::gui::runtime {
namespace {

// File rows.
constexpr int kJobSettingsOverride = 997;
// These values are compared with the answers of the menu functions and must match the ids those
// return.
constexpr int kEditSize = 998;
constexpr int kRemoveFiles = 999;
constexpr int kAddToNest = 1000;
// Nest files (the action sits in the upper 32 bits of the answer).
constexpr std::uint64_t kNestFileRemoveFromNest = 1;
constexpr std::uint64_t kNestFileDelete = 2;
constexpr std::uint64_t kNestFileEditSize = 3;
// Nests.
constexpr int kNestJobSettingsOverride = 11;
constexpr int kUngroupNest = 12;
constexpr int kDeleteNest = 13;

const std::string kManualRemove = "manual remove";

// A plan for one row, which execute_main_command carries out for both file rows and nest files.
ProductGuiSideEffectPlan edit_size_plan(const std::string& row_id) {
  ProductGuiSideEffectPlan plan;
  plan.kind = ProductGuiSideEffectKind::quantity_size;
  plan.action = ProductGuiSideEffectAction::edit_size;
  plan.target_row_id = row_id;
  return plan;
}

}  // namespace

void show_preparation_context_menu(RuntimeAreas& areas, const std::string& row_id,
                                   const std::vector<std::string>& selected_ids, int x, int y,
                                   std::uintptr_t native_window) {
  std::vector<std::string> selection = selected_ids;
  // With a and b selected, a click on b keeps both, while a click on c selects c alone. A click on
  // no row keeps the selection and opens no menu.
  if (!row_id.empty() && std::find(selection.begin(), selection.end(), row_id) == selection.end()) {
    selection = {row_id};
  }
  // Set before the menu opens, because the preview rebuilds below work from the selection.
  set_preparation_selection(areas, selection);
  if (row_id.empty()) return;

  const auto context = qtui::make_ui_window_context(native_window);
  const auto* row = find_preparation_row(areas, row_id);
  // A row no longer in the list gets no menu. The kind is read now and the actions go by row_id,
  // since a change to the list may invalidate the pointer.
  const auto kind = row != nullptr ? row->row_kind() : qtui::PreparationRowKind::other;
  if (row != nullptr) {
    const qtui::UiLanguage language = areas.ui_language();
    // The rows a file-row action applies to: the selected file rows, or the clicked one.
    const auto target_files = [&] {
      auto files = unique_row_ids(areas.preparation().rows(), selection);
      if (files.empty()) files = {row_id};
      return files;
    };
    if (kind == qtui::PreparationRowKind::nest_file) {
      // An answer of 0x200000000 shifts down to 2, the delete action. An answer with no upper bits
      // gives 0, which matches no action.
      const auto action = qtui::show_simple_context_menu(native_window, x, y, language) >> 32;
      if (action == kNestFileDelete) {
        // The actions on a nest file work on the clicked row alone, even when more rows are
        // selected.
        remove_preparation_row(areas, row_id, kManualRemove, true);
        rebuild_preview_from_selection(areas);
      } else if (action == kNestFileRemoveFromNest) {
        remove_file_from_nest(areas, row_id);
        rebuild_preview_from_selection(areas);
      } else if (action == kNestFileEditSize) {
        areas.execute_main_command(edit_size_plan(row_id), context);
      }
    } else if (kind == qtui::PreparationRowKind::nest) {
      const int action = qtui::show_rip_output_context_menu(native_window, x, y, language);
      if (action == kNestJobSettingsOverride) {
        areas.workspace_link().show_job_settings_for_row(row_id, context);
      } else if (action == kUngroupNest) {
        ungroup_nest(areas, row_id);
      } else if (action == kDeleteNest) {
        remove_preparation_row(areas, row_id, kManualRemove, true);
        rebuild_preview_from_selection(areas);
      }
    } else {
      // The menu shows these groups and the choice is resolved against the same object, so it must
      // stay unchanged until nest_group_kind has read it.
      const NestTargetMenu nest_menu = build_nest_groups(list_nest_targets(areas));
      std::optional<std::size_t> chosen;
      const int action = qtui::show_queue_context_menu(native_window, x, y, true, nest_menu, chosen, language);
      if (action == kJobSettingsOverride) {
        areas.workspace_link().show_job_settings_for_row(row_id, context);
      } else if (action == kEditSize) {
        areas.execute_main_command(edit_size_plan(row_id), context);
      } else if (action == kRemoveFiles) {
        // The ids are gathered once, before the first removal, so the loop does not depend on the
        // rows it takes away. The preview is rebuilt once, after the last.
        for (const auto& id : target_files()) remove_preparation_row(areas, id, kManualRemove, true);
        rebuild_preview_from_selection(areas);
      } else if (action == kAddToNest) {
        const NestChoice choice = nest_group_kind(nest_menu, chosen);
        if (choice.kind == NestChoiceKind::new_nest) {
          // The files go in one call, so they land together in one new nest; for an existing nest,
          // its key lets them be added one by one.
          move_files_to_nest(areas, target_files(), "", true, true);
        } else if (choice.kind == NestChoiceKind::existing_nest) {
          for (const auto& id : target_files()) add_to_nest(areas, id, choice.key, true);
        }
      }
    }
  }
  // Also reached when the menu was closed without a choice or the row was not found.
  qtui::notify_main_window_changed();
}

}  // namespace qor::gui::runtime
