// The main command executor: every side-effect plan ends here, on the UI
// thread. Row edits are carried out in place and ask for a preview rebuild;
// dialogs, long work and other areas' operations are forwarded, and their
// results returned unchanged.

#include "ai/background/background_removal_settings.h"
#include "core/display_units.h"
#include "gui/runtime/main_command_outputs.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/preview_effect_defaults.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "settings/image_processing_settings.h"
#include "settings/rip_settings_file.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace qor::gui::runtime {
namespace {

using Action = ProductGuiSideEffectAction;
using qtui::CommandResult;
using qtui::PreparationRow;
using Service = RuntimeAreas;

// Shared answer for an action value outside the enumeration, a target id without a row, a rename
// of something that is no nest, and a row that vanished while the size dialog was open.
CommandResult target_missing(Service& service) {
  return failed(service, "Runtime side-effect target is missing.", "product_gui_runtime.side_effect_target_missing");
}

// Sizes of 0.01 inch or less (and sizes that are no number) become 0.01.
double at_least_hundredth(double inches) { return inches > 0.01 ? inches : 0.01; }

// Changes the row in place, then settles the single-copy mark, the selection and the preview in
// that order, so the rebuild already sees the new count and selection.
CommandResult set_quantity(Service& service, const ProductGuiSideEffectPlan& plan, PreparationRow& row) {
  // Zero and negative counts become 1, so a plan with quantity 0 gives "x1" in the message. There
  // is no upper limit at this point.
  row.quantity = plan.quantity < 1 ? 1 : plan.quantity;
  row.update_copies_text();
  auto& single_copy_id = service.runtime_state().selection_extra_id;
  // Only this row's own mark is released, and only when it can no longer be edited as a single
  // copy; a mark held by another row stays.
  if (!row.single_copy_edit_available && single_copy_id == row.id) single_copy_id.clear();
  std::string message = "Quantity updated: " + row_display_title(row) + " x" + std::to_string(row.quantity);

  // The selection goes to the row the command was given from, if it is still in the list, and
  // otherwise to the edited row.
  const PreparationRow* context_row = find_preparation_row(service, plan.context_row_id);
  select_single_preparation_row(service, context_row != nullptr ? *context_row : row);
  rebuild_preview_from_selection(service);
  return succeeded(service, std::move(message), "product_gui_runtime.quantity");
}

CommandResult edit_size(Service& service, const PreparationRow& target, const qtui::UiWindowContext& context) {
  // A copy of the id, because the row reference may no longer be valid after the dialog's event
  // loop; only the id is used to find the row again.
  const std::string id = target.id;
  const auto [width_in, height_in] = row_size_inches(service, target);
  const DisplayUnits units = parse_display_units(service.settings().rip_settings().display_units);
  EditSizeDialogRequest request;
  request.title = target.title;
  // The request carries inches whatever the display units are; a row without a usable size opens
  // the dialog at 0.01 rather than at 0.
  request.width_in = at_least_hundredth(width_in);
  request.height_in = at_least_hundredth(height_in);
  request.units = units;
  request.language = qtui::ui_language_resolve(qtui::parse_ui_language(service.settings().rip_settings().ui_language));

  EditSizeDialogAnswer answer;
  // A dialog that could not run and one closed without accepting both end here, before anything on
  // the row has changed.
  if (!run_edit_size_dialog_for_window(service, context.native_window, request, answer) || !answer.accepted) {
    return qtui::make_cancelled_command_result("Edit size dialog cancelled.", "product_gui_runtime.size_cancelled");
  }
  // The dialog ran an event loop, and the window's refreshes may have changed
  // the list meanwhile: look the row up again.
  PreparationRow* row = service.preparation().edit(id);
  // The list may have lost the row while the dialog was open; the accepted size is then dropped
  // and no override is stored for an id without a row.
  if (row == nullptr) return target_missing(service);

  // The answer is limited again, since the limit on the request does not bind what comes back: a
  // width of 0 is stored as 0.01.
  const double width = at_least_hundredth(answer.width_in);
  const double height = at_least_hundredth(answer.height_in);
  // The override keeps the size in inches as entered; the text on the next line is for display
  // only, with two decimals in the operator's units, so sizes should be read from the override and
  // not parsed back from the text.
  service.row_stores().set_size_override(id, RowSizeOverride{width, height});
  row->size_text = format_display_size(width, height, units, 2);
  row_dpi_text(service, *row);
  std::string message = "Size updated: " + row_display_title(*row) + " (" + row->size_text + ")";
  rebuild_preview_from_selection(service);
  save_workspace_session(service);
  return succeeded(service, std::move(message), "product_gui_runtime.size");
}

// At most one row id is held in selection_extra_id, and the flags on the rows are derived from it.
// Whoever changes the id must bring the flags in line, as the edit_each call does here.
CommandResult toggle_single_copy_edit(Service& service, PreparationRow& row) {
  row.update_copies_text();
  // Refused before the mark is touched, so a row with one copy cannot take the mark away from
  // another row.
  if (!row.single_copy_edit_available) {
    return qtui::make_failed_command_result("Toggle single-copy edit requires more than one copy.",
                                            "product_gui_runtime.single_copy_unavailable");
  }
  auto& single_copy_id = service.runtime_state().selection_extra_id;
  // The same row again clears the mark and a different row takes it over: with the mark on A,
  // toggling B gives B, and toggling B once more leaves it empty.
  single_copy_id = single_copy_id != row.id ? row.id : std::string();
  const auto active = [&](const PreparationRow& other) {
    // The test for an empty mark keeps a row with an empty id from counting as active when nothing
    // is marked.
    return !single_copy_id.empty() && other.id == single_copy_id;
  };
  // The first function picks the rows whose flag differs from the mark and the second corrects
  // them. Moving the mark from A to B thus edits A and B and leaves the other rows alone.
  service.preparation().edit_each(
      [&](const PreparationRow& other) { return other.edit_single_copy_active != active(other); },
      [&](PreparationRow& other) { other.edit_single_copy_active = active(other); });
  std::string message = (single_copy_id.empty() ? "Single-copy edit disabled: " : "Single-copy edit enabled: ") +
                        row_display_title(row);
  rebuild_preview_from_selection(service);
  return succeeded(service, std::move(message), "product_gui_runtime.line_toggle");
}

// Takes an id and not a row, because the row is expected to be gone halfway through; after the
// removal it is looked up afresh instead of using the earlier pointer.
CommandResult remove_row(Service& service, const std::string& id) {
  const PreparationRow* row = find_preparation_row(service, id);
  if (row == nullptr) {
    return qtui::make_failed_command_result("Selected item is already removed.",
                                            "product_gui_runtime.remove_target_missing");
  }
  // Message and title are built while the row still exists; the pointer must not be used after the
  // removal below.
  std::string message = remove_rows_from_list(*row, service.preparation().rows());
  const std::string title = row_display_title(*row);
  // A removal the workspace did not carry out is not reported as done.
  const bool removed = remove_preparation_row(service, id, "manual remove", true);
  // Rebuilt on success and failure alike, since the list may have changed even when this call did
  // not remove the row.
  rebuild_preview_from_selection(service);
  if (removed) return succeeded(service, std::move(message), "product_gui_runtime.remove");
  if (find_preparation_row(service, id) == nullptr) {
    // Something else (the hot-folder side) took the row out first.
    return qtui::make_failed_command_result("Selected item is already removed.",
                                            "product_gui_runtime.remove_target_missing");
  }
  // The row is still in the list, so this is a real failure and not a removal that came first from
  // elsewhere.
  return failed(service, "Could not remove from list: " + title, "product_gui_runtime.remove_failed");
}

CommandResult set_preview_background(Service& service, const ProductGuiSideEffectPlan& plan) {
  // Applied before the checks below, so every return keeps the new background for the session.
  // Only the exact text "solid" turns the solid background on; any other mode turns it off.
  service.settings().set_preview_background(plan.background_mode == "solid", plan.background_rgb);
  // Over a settings file that could not be read this would save defaults
  // nobody chose, and the next start would print from them unheld: only a
  // settings dialog replaces that file.
  if (!service.settings().rip_settings_defaults_unchosen().empty()) {
    return succeeded(service,
                     "Preview background updated for this session; it is saved once the settings are saved in "
                     "the settings dialog.",
                     "product_gui_runtime.preview_background");
  }
  // The preview shows the new background either way; only the saved
  // settings may lag behind (the failed write logs its own line).
  if (!save_rip_settings(service.settings().rip_settings())) {
    return failed(service, "Preview background updated for this session; the settings could not be saved.",
                  "product_gui_runtime.preview_background_save_failed");
  }
  return succeeded(service, "Preview background updated.", "product_gui_runtime.preview_background");
}

// One effect with its result key and text for success and for refusal. The entries are filled by
// position and four of the five members are plain strings, so swapping two of them would compile
// without complaint.
struct EffectToggle {
  RowEffect effect;
  const char* key;
  const char* message;
  const char* refusal_key;
  const char* refusal;
};

// The entries are static, so the returned reference stays valid after the call. Any action other
// than halftone and knockout gets the background removal entry, which is why the caller must pass
// only the three toggle actions.
const EffectToggle& effect_toggle(Action action) {
  static const EffectToggle halftone{RowEffect::halftone, "product_gui_runtime.preview_halftone",
                                     "Halftone preview state updated.",
                                     "product_gui_runtime.preview_halftone_multichannel_unsupported",
                                     "Halftone preview is disabled for spot or extra-channel files."};
  static const EffectToggle knockout{RowEffect::knockout, "product_gui_runtime.preview_knockout",
                                     "Knockout preview state updated.",
                                     "product_gui_runtime.preview_knockout_multichannel_unsupported",
                                     "Knockout preview is disabled for spot or extra-channel files."};
  static const EffectToggle background{RowEffect::background_removal,
                                       "product_gui_runtime.preview_background_removal",
                                       "Background removal preview state updated.",
                                       "product_gui_runtime.preview_background_multichannel_unsupported",
                                       "Background removal preview is disabled for spot or extra-channel files."};
  if (action == Action::toggle_halftone_preview) return halftone;
  if (action == Action::toggle_knockout_preview) return knockout;
  return background;
}

// The row store holds the toggle; its new value is then copied into the row's effect settings,
// both in the outer flag and in the nested settings. The copies must agree, so a new effect has to
// set all of them.
CommandResult toggle_effect_preview(Service& service, Action action, const std::string& id) {
  const EffectToggle& toggle = effect_toggle(action);
  // A refused row keeps its toggle, but its cached previews are dropped and the preview is
  // rebuilt, so no picture from earlier data stays on show.
  if (!row_has_valid_metadata(service, id)) {
    drop_preview_caches_for_source(service, id);
    rebuild_preview_from_selection(service);
    return qtui::make_failed_command_result(toggle.refusal, toggle.refusal_key);
  }
  // The store flips the value and returns the new state; the flags below are set from that answer
  // and not flipped themselves, so they cannot drift from the store.
  const bool on = service.row_stores().toggle_effect(toggle.effect, id);

  PreviewEffectState& state = row_preview_effect_settings_mut(service, id);
  if (action == Action::toggle_halftone_preview) {
    state.halftone_enabled = on;
    state.image_processing.halftone_enabled = on;
    // Normalized after the flag is set, so that the settings are brought into form with the new
    // state of the effect and not the old one.
    state.image_processing = normalize_image_processing_settings(state.image_processing);
  } else if (action == Action::toggle_knockout_preview) {
    state.knockout_enabled = on;
    state.image_processing.color_knockout_enabled = on;
    state.image_processing = normalize_image_processing_settings(state.image_processing);
  } else {
    state.background_removal_enabled = on;
    state.background_removal.enabled = on;
    state.background_removal =
        normalize_background_removal_settings(normalize_preview_effect_settings(state.background_removal));
  }
  // The processed images of all rows are dropped, not just this row's. It must happen before the
  // crop is asked for, or that crop could come from an image made with the former effect state.
  service.workspace().images().processed().clear();
  processed_crop_for_row(service, id);
  rebuild_preview_from_selection(service);
  return succeeded(service, toggle.message, toggle.key);
}

// Box is the starting value, so the two vector actions are the only ones tested; another action
// passed in would set box. The mode strings are stored on the row, while the capitalized words
// serve the message only.
CommandResult set_nest_mode(Service& service, Action action, PreparationRow& row) {
  const std::string title = row_display_title(row);
  const char* mode = "box";
  const char* shown = "Box";
  if (action == Action::set_nest_mode_vector) {
    mode = "vector";
    shown = "Vector";
  } else if (action == Action::set_nest_mode_vector_grouped) {
    mode = "vector_grouped";
    shown = "Grouped vector";
  }
  // The new mode must be on the row before the subtitles are refreshed, and both before the
  // preview rebuild.
  row.nest_mode = mode;
  row.subtitle = mode;
  refresh_nest_subtitles(service);
  rebuild_preview_from_selection(service);
  return succeeded(service, "Nest mode updated: " + title + " -> " + shown + ".", "product_gui_runtime.nest_mode");
}

// The name may come with the command prefix or bare: "rename_nest:Team A" and "Team A" both give
// "Team A".
CommandResult rename_nest(Service& service, const ProductGuiSideEffectPlan& plan, PreparationRow& row) {
  static const std::string prefix = "rename_nest:";
  std::string name = plan.action_text.rfind(prefix, 0) == 0 ? plan.action_text.substr(prefix.size()) : plan.action_text;
  name = single_line_text(std::move(name));
  // Tested after the prefix is cut and the text made a single line, so "rename_nest:" with nothing
  // behind it is refused and the old title stays.
  if (name.empty()) {
    return qtui::make_failed_command_result("Nest name cannot be empty.", "product_gui_runtime.nest_rename_empty");
  }
  row.title = name;
  select_single_preparation_row(service, row);
  rebuild_preview_from_selection(service);
  return succeeded(service, "Nest renamed to: " + name, "product_gui_runtime.nest_rename");
}

// Actions whose owners build the whole result.
bool forward(Service& service, Action action, const ProductGuiSideEffectPlan& plan,
             const qtui::UiWindowContext& window, CommandResult& result) {
  // Not looked up here, since forwarding comes before the target check: the id may be empty or
  // name no row, and the called operation has to deal with that.
  const std::string& row = plan.target_row_id;
  switch (action) {
    case Action::select_outputs: result = set_rip_output_selection(service, plan.row_ids); return true;
    case Action::cancel_outputs: result = cancel_selected_rip_jobs(service, plan.row_ids); return true;
    case Action::preview_effect_command: result = apply_preview_effect_command(service, plan, window); return true;
    case Action::toggle_ai_upscale_preview: result = toggle_ai_upscale_preview_for_row(service, row, window); return true;
    case Action::toggle_processed_preview_crop: result = toggle_processed_crop(service, row); return true;
    case Action::export_processed_preview_png: result = export_processed_preview_png(service, row, window); return true;
    // A move uses its own pair of fields, move_row_ids and move_target_id, while the output
    // actions above read row_ids.
    case Action::move_rows: result = move_rows_out_of_nest(service, plan.move_row_ids, plan.move_target_id); return true;
    case Action::ungroup_nest: result = ungroup_nest(service, row); return true;
    case Action::draft_linearization: result = show_draft_linearization_with_result(service, window); return true;
    case Action::linearization: result = show_linearization_with_result(service, window); return true;
    case Action::linearization_wizard: result = show_linearization_wizard_with_result(service, window); return true;
    case Action::nesting_settings: result = show_nesting_settings_with_result(service, window); return true;
    case Action::default_job_settings: result = show_default_job_settings_with_result(service, window); return true;
    case Action::printer_settings: result = show_printer_settings_with_result(service, window); return true;
    case Action::image_processing: result = show_image_processing_with_result(service, window); return true;
    case Action::filename_copies: result = show_filename_copies_with_result(service, window); return true;
    case Action::sheet_annotations: result = show_sheet_labels_with_result(service, window); return true;
    case Action::rip_performance: result = show_rip_performance_with_result(service, window); return true;
    case Action::hot_folder: result = show_hot_folder_with_result(service, window); return true;
    case Action::output: result = show_output_settings_with_result(service, window); return true;
    case Action::export_linearization: result = export_linearization(service, window); return true;
    case Action::import_linearization: result = import_linearization(service, window); return true;
    case Action::export_color_config: result = export_color_config(service, window); return true;
    case Action::import_color_config: result = import_color_config_command(service, window); return true;
    // The result is left untouched here; false tells the caller to carry out the action itself.
    default: return false;
  }
}

// Lists the actions whose case in execute_main_command dereferences the row. A new case that uses
// the row must be added here too, or it would run with a null pointer. Removal and the effect
// toggles are absent because they work from the id.
bool needs_target_row(Action action) {
  switch (action) {
    case Action::set_quantity:
    case Action::edit_size:
    case Action::toggle_single_copy_edit:
    case Action::toggle_nest:
    case Action::set_nest_mode_box:
    case Action::set_nest_mode_vector:
    case Action::set_nest_mode_vector_grouped:
    case Action::rename_nest: return true;
    default: return false;
  }
}

}  // namespace

// A plan passes three stages: the action value is checked, actions owned elsewhere are forwarded,
// and the rest run here after their target row has been found if they need one.
CommandResult RuntimeAreas::execute_main_command(const ProductGuiSideEffectPlan& plan,
                                                            const qtui::UiWindowContext& context) {
  const auto code = static_cast<std::int32_t>(plan.action);
  // The plan's action can hold a number outside the enumeration, so it is compared as an integer
  // first. The value none passes this test, matches no case and ends in the default answer at the
  // bottom.
  if (code < 0 || code > static_cast<std::int32_t>(Action::none)) return target_missing(*this);
  const Action action = plan.action;

  CommandResult forwarded;
  if (forward(*this, action, plan, context, forwarded)) return forwarded;

  PreparationRow* row = nullptr;
  if (needs_target_row(action)) {
    row = preparation().edit(plan.target_row_id);
    // Renaming asks for a nest in addition to an existing row, so that the title of an ordinary
    // row cannot be overwritten by this action.
    if (row == nullptr || (action == Action::rename_nest && row->row_kind() != qtui::PreparationRowKind::nest))
      return target_missing(*this);
  }

  switch (action) {
    case Action::set_quantity: return set_quantity(*this, plan, *row);
    case Action::edit_size: return edit_size(*this, *row, context);
    case Action::toggle_single_copy_edit: return toggle_single_copy_edit(*this, *row);
    case Action::remove_row: return remove_row(*this, plan.target_row_id);
    case Action::delete_outputs: return delete_rip_outputs_command(*this, plan);
    case Action::save_outputs: return save_rip_outputs_command(*this, plan, context);
    case Action::toggle_output_group: return toggle_rip_output_group_command(*this, plan);
    case Action::zoom_out:
    case Action::zoom_in:
    case Action::zoom_fit:
      // Reported as unhandled and not as failed: the zoom belongs to the canvas, and nothing in
      // the runtime changes.
      return qtui::make_unhandled_command_result("Preview zoom is handled by the Qt preview canvas.",
                                                 "product_gui_runtime.preview_navigation_canvas_owned");
    case Action::set_preview_background: return set_preview_background(*this, plan);
    case Action::toggle_halftone_preview:
    case Action::toggle_knockout_preview:
    case Action::toggle_background_removal_preview: return toggle_effect_preview(*this, action, plan.target_row_id);
    case Action::toggle_nest:
      // Flipped before the selection and the rebuild, so both work with the new expanded state.
      row->expanded = !row->expanded;
      select_single_preparation_row(*this, *row);
      rebuild_preview_from_selection(*this);
      return ok_result_and_notify(*this, "product_gui_runtime.nest_toggle");
    case Action::set_nest_mode_box:
    case Action::set_nest_mode_vector:
    case Action::set_nest_mode_vector_grouped: return set_nest_mode(*this, action, *row);
    case Action::rename_nest: return rename_nest(*this, plan, *row);
    default:
      // Reached by none and by any action that has neither a forwarding entry nor a case above, so
      // an action added without a route answers with this result.
      return qtui::make_unhandled_command_result("Runtime side-effect route is not implemented.",
                                                 "product_gui_runtime.side_effect_deferred_route_unsupported");
  }
}

}  // namespace qor::gui::runtime
