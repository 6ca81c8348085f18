/*
 * Turns a command id, a window command or a list of rows into a ProductGuiSideEffectPlan and hands
 * it to an adapter that does the work. A runner first turns away requests it cannot use, answering
 * failed or unhandled before any plan is delivered. It then fills in the kind, the action and the
 * targets and calls run_side_effect_plan, which picks the adapter by kind; queue selection goes to
 * an adapter of its own. The adapter's result is returned unchanged, and nothing is kept between
 * calls.
 */
#include "gui/runtime/side_effects.h"

#include "gui/runtime/interaction_routing.h"
#include "gui/runtime/preparation_row_kind.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace qor::gui::runtime {

using qtui::CommandResult;
using qtui::MainWindowCommand;
using qtui::UiWindowContext;
using Action = ProductGuiSideEffectAction;
using Kind = ProductGuiSideEffectKind;

namespace {

// The count at which "qty_plus" stops rising.
constexpr std::int32_t kMaxCopies = 999;

// Used when an action is not recognised or no adapter is installed. The key is only the last part
// of the full one: "adapter_missing" becomes "product_gui_runtime.side_effect.adapter_missing".
CommandResult unhandled(const char* key, const char* message) {
  return qtui::make_unhandled_command_result(message, std::string("product_gui_runtime.side_effect.") + key);
}

// Used when the request itself cannot be carried out, such as one with no rows, a missing row or a
// row of the wrong kind.
CommandResult failed(const char* key, const char* message) {
  return qtui::make_failed_command_result(message, std::string("product_gui_runtime.side_effect.") + key);
}

// A missing adapter makes every row count as missing.
ProductGuiPreparationRowState row_state(const ProductGuiSideEffectRuntimeAdapters& adapters, const std::string& id) {
  if (!adapters.preparation_row_state) return ProductGuiPreparationRowState{};
  return adapters.preparation_row_state(id);
}

// Does not check the row: its callers have already asked row_state whether it exists.
CommandResult run_row_plan(const ProductGuiSideEffectRuntimeAdapters& adapters, const std::string& row_id,
                           const std::string& command_id, Action action, Kind kind, const UiWindowContext& context) {
  ProductGuiSideEffectPlan plan = make_row_side_effect_plan(row_id, command_id, action);
  // The kind must be set before delivery, because it alone decides which adapter gets the plan.
  plan.kind = kind;
  return run_side_effect_plan(adapters, plan, context);
}

struct CommandAction {
  MainWindowCommand command;
  Action action;
};

// Looks the command up in `table` and runs the first match. With the zoom table, zoom_in passes
// over the zoom_out entry, matches the second one and is delivered as a preview plan with
// Action::zoom_in. The plan names no row, so an adapter has only the action and the window context
// to go by. `key` and `message` are used only when nothing matches.
CommandResult run_command_plan(const ProductGuiSideEffectRuntimeAdapters& adapters, MainWindowCommand command,
                               Kind kind, std::initializer_list<CommandAction> table, const char* key,
                               const char* message, const UiWindowContext& context) {
  for (const CommandAction& entry : table) {
    if (entry.command != command) continue;
    ProductGuiSideEffectPlan plan = make_side_effect_plan();
    plan.kind = kind;
    plan.action = entry.action;
    return run_side_effect_plan(adapters, plan, context);
  }
  return unhandled(key, message);
}

}  // namespace

// The common starting point of the plans: fields that a runner does not set keep the defaults of
// the struct.
ProductGuiSideEffectPlan make_side_effect_plan() { return ProductGuiSideEffectPlan{}; }

// Target and context are the same row, except when the quantity of a file inside a nest is set.
// For "nestfile:K1:F2" the rest is "K1:F2" with its colon at 2, so the context becomes "nest:K1"
// while the target stays the file. With edit_size the same row keeps itself as context. The kind
// is left for the caller to set.
ProductGuiSideEffectPlan make_row_side_effect_plan(const std::string& row_id, const std::string& command_id,
                                                   ProductGuiSideEffectAction action) {
  ProductGuiSideEffectPlan plan = make_side_effect_plan();
  plan.action = action;
  plan.target_row_id = row_id;
  plan.action_text = command_id;
  plan.context_row_id = row_id;
  constexpr std::string_view prefix = "nestfile:";
  if (action == Action::set_quantity && row_id.size() >= prefix.size() && row_id.compare(0, prefix.size(), prefix) == 0) {
    const std::string rest = row_id.substr(prefix.size());
    // The first colon ends the nest's part, so any later colon belongs to the file's part:
    // "K1:a:b" still gives "nest:K1".
    const std::size_t colon = rest.find(':');
    // "nestfile::F" and "nestfile:K" name no nest.
    if (colon != std::string::npos && colon > 0) plan.context_row_id = "nest:" + rest.substr(0, colon);
  }
  return plan;
}

// The pointer refers to a member of `adapters`, so no adapter is copied, and `adapters` has to
// outlive the call.
CommandResult run_side_effect_plan(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                   const ProductGuiSideEffectPlan& plan, const UiWindowContext& context) {
  const SideEffectAdapter* adapter = nullptr;
  switch (plan.kind) {
    case Kind::quantity_size:
      adapter = &adapters.quantity_size;
      break;
    case Kind::queue_output:
      adapter = &adapters.queue_output;
      break;
    case Kind::preview:
      adapter = &adapters.preview;
      break;
    case Kind::settings:
      adapter = &adapters.settings;
      break;
    case Kind::preparation:
      adapter = &adapters.preparation;
      break;
    case Kind::color_config:
      adapter = &adapters.color_config;
      break;
    // A kind with no adapter of its own leaves the pointer null and is answered below.
    default:
      break;
  }
  // The null test must come first, because the second test dereferences the pointer. An unlisted
  // kind and an adapter that was not installed give the same answer.
  if (adapter == nullptr || !*adapter) {
    return unhandled("adapter_missing", "No runtime side-effect adapter is installed.");
  }
  return (*adapter)(plan, context);
}

// The row is checked before the command id is interpreted, so an unsupported id on a missing row
// is reported as a missing target.
CommandResult run_quantity_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters, const std::string& row_id,
                                       const std::string& command_id, const UiWindowContext& context) {
  if (row_id.empty() || command_id.empty()) {
    return failed("quantity_request_empty", "Quantity/size request is missing a target row or action.");
  }
  const ProductGuiPreparationRowState state = row_state(adapters, row_id);
  if (!state.exists) return failed("quantity_target_missing", "Quantity/size request target does not exist.");

  // Captures by reference, which is fine because it is called only before this function returns.
  // The quantity it sends is the resulting count, not a difference, and actions that need no count
  // pass 0.
  auto deliver = [&](Action action, std::int32_t quantity) {
    ProductGuiSideEffectPlan plan = make_row_side_effect_plan(row_id, command_id, action);
    plan.kind = Kind::quantity_size;
    plan.quantity = quantity;
    return run_side_effect_plan(adapters, plan, context);
  };
  // One copy is the lower limit: 3 becomes 2, and 1 stays 1. The plan is delivered even when the
  // count does not change.
  if (command_id == "qty_minus") return deliver(Action::set_quantity, std::max(1, state.copies - 1));
  // 998 becomes 999, and 999 or more gives 999. Comparing before adding also means that a very
  // large count is never increased.
  if (command_id == "qty_plus") return deliver(Action::set_quantity, state.copies >= kMaxCopies ? kMaxCopies : state.copies + 1);
  if (const auto quantity = parse_quantity_command(command_id)) return deliver(Action::set_quantity, *quantity);
  if (command_id == "edit_size") return deliver(Action::edit_size, 0);
  if (command_id == "toggle_single_copy_edit") {
    // The row state holds its kind as a plain integer, hence the cast. A row of another kind gets
    // failed and not unhandled, since the command itself is known.
    if (state.row_kind != static_cast<std::int32_t>(qtui::PreparationRowKind::file)) {
      return failed("single_copy_target_invalid", "Single-copy edit can only target a top-level file row.");
    }
    return deliver(Action::toggle_single_copy_edit, 0);
  }
  return unhandled("quantity_action_unsupported", "Unsupported quantity/size action.");
}

CommandResult run_queue_remove_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                           const std::string& row_id, const std::string& command_id,
                                           const UiWindowContext& context) {
  // An empty row id is answered as an unsupported action here, not as an empty request the way the
  // quantity and preview runners do it.
  if (row_id.empty() || command_id != "delete") {
    return unhandled("queue_remove_action_unsupported", "Unsupported queue/remove preparation action.");
  }
  if (!row_state(adapters, row_id).exists) {
    return failed("queue_remove_target_missing", "Queue/remove request target does not exist.");
  }
  // A nest's "delete" in run_preparation_side_effect uses the same remove_row action, but with the
  // preparation kind. The kind is what sends the two to different adapters.
  return run_row_plan(adapters, row_id, command_id, Action::remove_row, Kind::queue_output, context);
}

// The row ids are passed on unchecked, so an empty list or an id that no longer exists reaches the
// adapter.
CommandResult run_output_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                     const std::vector<std::string>& row_ids, const std::string& action,
                                     const UiWindowContext& context) {
  // This value never reaches a plan: each branch below either replaces it or returns.
  Action chosen = Action::none;
  if (action == "delete") {
    chosen = Action::delete_outputs;
  } else if (action == "cancel") {
    chosen = Action::cancel_outputs;
  } else if (action == "save_to_folder") {
    chosen = Action::save_outputs;
  } else if (action == "toggle_group") {
    chosen = Action::toggle_output_group;
  } else {
    return unhandled("output_action_unsupported", "Unsupported runtime output action.");
  }
  ProductGuiSideEffectPlan plan = make_side_effect_plan();
  plan.kind = Kind::queue_output;
  plan.action = chosen;
  plan.row_ids = row_ids;
  plan.action_text = action;
  return run_side_effect_plan(adapters, plan, context);
}

CommandResult run_preview_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters, const std::string& row_id,
                                      const std::string& command_id, const UiWindowContext& context) {
  if (row_id.empty() || command_id.empty()) {
    return failed("preview_request_empty", "Preview side-effect request is missing a target row or action.");
  }
  if (!row_state(adapters, row_id).exists) {
    return failed("preview_target_missing", "Preview side-effect request target does not exist.");
  }
  // Matched exactly and before the classifiers below, so an id listed here keeps its own action
  // even if a classifier would accept it as well.
  static constexpr std::pair<std::string_view, Action> kToggles[] = {
      {"toggle_ai_upscale_preview", Action::toggle_ai_upscale_preview},
      {"toggle_halftone_preview", Action::toggle_halftone_preview},
      {"toggle_knockout_preview", Action::toggle_knockout_preview},
      {"toggle_background_removal_preview", Action::toggle_background_removal_preview},
      {"toggle_processed_preview_crop", Action::toggle_processed_preview_crop},
      {"export_processed_preview_png", Action::export_processed_preview_png},
  };
  for (const auto& [id, action] : kToggles) {
    if (command_id == id) return run_row_plan(adapters, row_id, command_id, action, Kind::preview, context);
  }
  // Colours given as RGB belong to the colour runner.
  if (classify_preview_effect_command_id(command_id) && !classify_rgb_color_command_id(command_id)) {
    // One action covers all these effects. The full command id travels in action_text, which is
    // where an adapter can tell them apart.
    return run_row_plan(adapters, row_id, command_id, Action::preview_effect_command, Kind::preview, context);
  }
  return unhandled("preview_action_unsupported", "Unsupported preview side-effect action.");
}

// Concerns no row, so there is no row check. The mode string is passed on as given.
CommandResult run_preview_background_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                 const std::string& mode, std::uint32_t rgb,
                                                 const UiWindowContext& context) {
  ProductGuiSideEffectPlan plan = make_side_effect_plan();
  plan.kind = Kind::preview;
  plan.action = Action::set_preview_background;
  plan.background_mode = mode;
  // Keeps the low 24 bits: 0xFF112233 becomes 0x112233.
  plan.background_rgb = rgb & 0xFFFFFFu;
  return run_side_effect_plan(adapters, plan, context);
}

CommandResult run_preparation_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                          const std::string& row_id, const std::string& command_id,
                                          const UiWindowContext& context) {
  if (row_id.empty() || command_id.empty()) {
    return failed("preparation_request_empty", "Preparation/setup request is missing a target row or action.");
  }
  const ProductGuiPreparationRowState state = row_state(adapters, row_id);
  // A missing row and a row that is not a nest share one answer.
  if (!state.exists || state.row_kind != static_cast<std::int32_t>(qtui::PreparationRowKind::nest)) {
    return failed("preparation_target_invalid", "Preparation/setup request target is not a nest group.");
  }
  static constexpr std::pair<std::string_view, Action> kExact[] = {
      {"toggle", Action::toggle_nest},
      {"set_nest_mode:box", Action::set_nest_mode_box},
      {"set_nest_mode:vector", Action::set_nest_mode_vector},
      {"set_nest_mode:vector_grouped", Action::set_nest_mode_vector_grouped},
      {"ungroup", Action::ungroup_nest},
      {"delete", Action::remove_row},
  };
  for (const auto& [id, action] : kExact) {
    if (command_id == id) return run_row_plan(adapters, row_id, command_id, action, Kind::preparation, context);
  }
  // A starts-with test: rfind with position 0 can match only at the beginning. "rename_nest:Front"
  // passes, and so does the bare prefix with no name. The prefix is not removed, so action_text
  // holds the whole id.
  if (command_id.rfind("rename_nest:", 0) == 0) {
    return run_row_plan(adapters, row_id, command_id, Action::rename_nest, Kind::preparation, context);
  }
  return unhandled("preparation_action_unsupported", "Unsupported preparation/setup action.");
}

// Only an empty source list is refused. The target id is not checked, and the sources keep their
// order and any duplicates.
CommandResult run_move_preparation_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                               const std::vector<std::string>& row_ids, const std::string& target_id,
                                               const UiWindowContext& context) {
  if (row_ids.empty()) return failed("move_preparation_empty", "Move preparation request has no source rows.");
  ProductGuiSideEffectPlan plan = make_side_effect_plan();
  plan.kind = Kind::preparation;
  plan.action = Action::move_rows;
  // The sources go into move_row_ids, not into the row_ids field that the output and selection
  // plans use.
  plan.move_row_ids = row_ids;
  plan.move_target_id = target_id;
  return run_side_effect_plan(adapters, plan, context);
}

CommandResult run_color_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters, const std::string& row_id,
                                    const std::string& command_id, const UiWindowContext& context) {
  if (row_id.empty() || command_id.empty()) {
    return failed("color_request_empty", "Color config request is missing a target row or action.");
  }
  if (!row_state(adapters, row_id).exists) {
    return failed("color_target_missing", "Color config request target does not exist.");
  }
  // The counterpart of the exclusion in run_preview_side_effect: RGB ids are turned away there and
  // accepted here, with the same action but the color_config kind.
  if (classify_rgb_color_command_id(command_id)) {
    return run_row_plan(adapters, row_id, command_id, Action::preview_effect_command, Kind::color_config, context);
  }
  return unhandled("color_action_unsupported", "Unsupported color config preparation action.");
}

CommandResult run_queue_selection_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                              const std::vector<std::string>& row_ids,
                                              const UiWindowContext& context) {
  // This runner bypasses run_side_effect_plan and its adapter test, so it has to make its own
  // before the call below.
  if (!adapters.queue_selection) {
    return unhandled("queue_selection_adapter_missing", "No runtime queue selection adapter is installed.");
  }
  ProductGuiSideEffectPlan plan = make_side_effect_plan();
  // Describes the plan to the adapter but does not choose it here. An empty row list is delivered
  // too.
  plan.kind = Kind::queue_output;
  plan.action = Action::select_outputs;
  plan.row_ids = row_ids;
  return adapters.queue_selection(plan, context);
}

// Runs the plan as well as building it, and so do the three functions below. A command outside the
// table is answered as unhandled.
CommandResult plan_preview_navigation_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                  MainWindowCommand command, const UiWindowContext& context) {
  return run_command_plan(adapters, command, Kind::preview,
                          {{MainWindowCommand::zoom_out, Action::zoom_out},
                           {MainWindowCommand::zoom_in, Action::zoom_in},
                           {MainWindowCommand::zoom_fit, Action::zoom_fit}},
                          "preview_command_unsupported", "Unsupported preview navigation command.", context);
}

CommandResult plan_preparation_setup_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                 MainWindowCommand command, const UiWindowContext& context) {
  return run_command_plan(adapters, command, Kind::preparation,
                          {{MainWindowCommand::draft_linearization, Action::draft_linearization},
                           {MainWindowCommand::linearization, Action::linearization},
                           {MainWindowCommand::linearization_wizard, Action::linearization_wizard}},
                          "preparation_command_unsupported", "Unsupported preparation/setup command.", context);
}

// These commands share the color_config adapter with the RGB commands of a row, but their plans
// carry no row id, so the action tells them apart.
CommandResult plan_color_config_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                            MainWindowCommand command, const UiWindowContext& context) {
  return run_command_plan(adapters, command, Kind::color_config,
                          {{MainWindowCommand::export_linearization, Action::export_linearization},
                           {MainWindowCommand::import_linearization, Action::import_linearization},
                           {MainWindowCommand::export_color_config, Action::export_color_config},
                           {MainWindowCommand::import_color_config, Action::import_color_config}},
                          "color_command_unsupported", "Unsupported color config command.", context);
}

// A new settings command needs an entry here, or it is answered as unsupported. `output` goes to
// the settings adapter, unlike the output row actions, which go to queue_output.
CommandResult plan_settings_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                        MainWindowCommand command, const UiWindowContext& context) {
  return run_command_plan(adapters, command, Kind::settings,
                          {{MainWindowCommand::nesting_settings, Action::nesting_settings},
                           {MainWindowCommand::default_job_settings, Action::default_job_settings},
                           {MainWindowCommand::printer_settings, Action::printer_settings},
                           {MainWindowCommand::image_processing, Action::image_processing},
                           {MainWindowCommand::filename_copies, Action::filename_copies},
                           {MainWindowCommand::sheet_annotations, Action::sheet_annotations},
                           {MainWindowCommand::rip_performance, Action::rip_performance},
                           {MainWindowCommand::hot_folder, Action::hot_folder},
                           {MainWindowCommand::output, Action::output}},
                          "settings_command_unsupported", "Unsupported settings command.", context);
}

}  // namespace qor::gui::runtime
