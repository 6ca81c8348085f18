/*
 * These tests pin how a row id and an action text, or a window command, become a side-effect plan,
 * which adapter receives that plan, and what a refused request answers. The runner tests share one
 * pattern: fill recording.rows where rows matter, take the adapter table, call a runner, then read
 * the plan that arrived through recording.last(). A refusal delivers nothing, so it is judged by
 * the status and key of the returned CommandResult, while last() still shows the delivery before
 * it. Rows are looked up through the preparation_row_state adapter, so a runner that needs a row
 * refuses one that is not listed.
 */
#include "gui/runtime/side_effects.h"

#include "recording_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qor::gui::runtime;
using qor::qtui::CommandResult;
using qor::qtui::MainWindowCommand;
using qor::qtui::UiWindowContext;
using qor::test::RecordingAdapters;
using qor::test::row;
using Action = ProductGuiSideEffectAction;
using Kind = ProductGuiSideEffectKind;

// The 77 is looked for again at the adapters, which shows that the window context passes through
// run_side_effect_plan.
const UiWindowContext kWindow{77, "qt"};

// Pins the defaults and the one rewriting of ids: set_quantity on a file inside a nest takes the
// nest as its context row.
TEST(SideEffectPlans, DefaultsAndRowPlans) {
  const ProductGuiSideEffectPlan plan = make_side_effect_plan();
  EXPECT_EQ(plan.kind, Kind::none);
  EXPECT_EQ(plan.action, Action::none);
  // The numeric value is pinned because none is not 0: a zeroed action field would not mean "no
  // action", and an enumerator inserted ahead of none can shift it.
  EXPECT_EQ(static_cast<int>(Action::none), 43);
  // A state nobody has filled in says the row does not exist, yet it counts one copy, so exists
  // has to be asked before copies is used.
  const ProductGuiPreparationRowState state;
  EXPECT_EQ(state.row_kind, 0);
  EXPECT_FALSE(state.exists);
  EXPECT_EQ(state.copies, 1);
  EXPECT_FALSE(state.single_copy_available);

  struct Case {
    const char* row;
    Action action;
    const char* context;
  };
  // The context is cut to the part between the first and second colon: "nestfile:K:F:G" gives
  // "nest:K" and drops F and G. With that part empty ("nestfile::F") or no second colon
  // ("nestfile:K") the id stays as it is. edit_size keeps the file's own id, since the rewriting
  // belongs to set_quantity alone among these cases.
  const Case cases[] = {
      {"nestfile:K:F", Action::set_quantity, "nest:K"},
      {"nestfile:K:F:G", Action::set_quantity, "nest:K"},
      {"nestfile::F", Action::set_quantity, "nestfile::F"},
      {"nestfile:K", Action::set_quantity, "nestfile:K"},
      {"nestfile:", Action::set_quantity, "nestfile:"},
      {"nestfile:K:F", Action::edit_size, "nestfile:K:F"},
      {"file:3", Action::set_quantity, "file:3"},
  };
  for (const Case& c : cases) {
    const ProductGuiSideEffectPlan p = make_row_side_effect_plan(c.row, "qty_plus", c.action);
    EXPECT_EQ(p.context_row_id, c.context) << c.row;
    // The target stays the full id even where the context was shortened, so the plan still names
    // the exact file.
    EXPECT_EQ(p.target_row_id, c.row);
    EXPECT_EQ(p.action_text, "qty_plus");
    EXPECT_EQ(p.action, c.action);
  }
}

TEST(SideEffectPlans, RunPicksTheAdapterOfTheKind) {
  RecordingAdapters recording;
  auto adapters = recording.table();
  // The order of the names is the numeric order of the kinds, because the loop casts its index:
  // kind 2 must reach the adapter answering "preview". Reordering the enum means reordering this
  // list.
  const char* names[] = {"quantity_size", "queue_output", "preview", "settings", "preparation", "color_config"};
  for (int kind = 0; kind < 6; ++kind) {
    ProductGuiSideEffectPlan plan;
    plan.kind = static_cast<Kind>(kind);
    EXPECT_EQ(run_side_effect_plan(adapters, plan, kWindow).key, std::string("product_gui_runtime.test.") + names[kind]);
    EXPECT_EQ(recording.delivered.back().window, 77u);
  }
  // Numbers outside 0 to 5, a negative one included, must end in the same refusal instead of
  // picking an adapter.
  for (int kind : {6, -1, 99}) {
    ProductGuiSideEffectPlan plan;
    plan.kind = static_cast<Kind>(kind);
    const CommandResult result = run_side_effect_plan(adapters, plan, kWindow);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.key, "product_gui_runtime.side_effect.adapter_missing");
    EXPECT_EQ(result.message, "No runtime side-effect adapter is installed.");
  }
  // A known kind whose slot in the table is empty is refused with the same key as an unknown kind.
  adapters.preview = {};
  ProductGuiSideEffectPlan plan;
  plan.kind = Kind::preview;
  EXPECT_EQ(run_side_effect_plan(adapters, plan, kWindow).key, "product_gui_runtime.side_effect.adapter_missing");
}

// The runner turns a step into an absolute number: it starts from the row's present copies and
// puts the resulting quantity into the plan, kept within 1 and 999.
TEST(SideEffectRunners, Quantity) {
  RecordingAdapters recording;
  // The first argument of row() goes with the sort of id (1 file, 2 file in a nest, 3 nest), the
  // second is the copy count that the steps start from.
  recording.rows = {{"file:1", row(1, 1)}, {"file:999", row(1, 999)}, {"file:5", row(1, 5)},
                    {"nestfile:4:9", row(2, 3)}, {"nest:4", row(3)}};
  const auto adapters = recording.table();

  // At the lower end the step is not refused: 1 minus 1 is held at 1 and the plan is still
  // delivered with status 0.
  EXPECT_EQ(run_quantity_side_effect(adapters, "file:1", "qty_minus", kWindow).status, 0);
  EXPECT_EQ(recording.last().quantity, 1);
  EXPECT_EQ(recording.last().kind, Kind::quantity_size);
  EXPECT_EQ(recording.last().action, Action::set_quantity);
  // The upper end behaves alike: 999 plus 1 stays 999.
  run_quantity_side_effect(adapters, "file:999", "qty_plus", kWindow);
  EXPECT_EQ(recording.last().quantity, 999);
  run_quantity_side_effect(adapters, "file:5", "qty_plus", kWindow);
  EXPECT_EQ(recording.last().quantity, 6);
  // qty_set takes its number from the text, so the row's present 3 plays no part and 12 is
  // delivered.
  run_quantity_side_effect(adapters, "nestfile:4:9", "qty_set:12", kWindow);
  EXPECT_EQ(recording.last().quantity, 12);
  EXPECT_EQ(recording.last().context_row_id, "nest:4");
  run_quantity_side_effect(adapters, "file:5", "edit_size", kWindow);
  EXPECT_EQ(recording.last().action, Action::edit_size);
  run_quantity_side_effect(adapters, "file:5", "toggle_single_copy_edit", kWindow);
  EXPECT_EQ(recording.last().action, Action::toggle_single_copy_edit);
  // Taken before the refusals, so that the comparison after the loop proves that none of them
  // reached an adapter.
  const std::size_t delivered = recording.delivered.size();

  struct Refusal {
    const char* row;
    const char* command;
    int status;
    const char* key;
  };
  // Status 3 marks an empty request or an unfit row, status 1 an action text the runner does not
  // know. "qty_set:x" counts as unknown text and is not read as zero. Both the nest and the file
  // inside it are refused for single-copy editing, which needs a top-level file.
  const Refusal refusals[] = {
      {"", "qty_plus", 3, "quantity_request_empty"},
      {"file:5", "", 3, "quantity_request_empty"},
      {"file:none", "qty_plus", 3, "quantity_target_missing"},
      {"nestfile:4:9", "toggle_single_copy_edit", 3, "single_copy_target_invalid"},
      {"nest:4", "toggle_single_copy_edit", 3, "single_copy_target_invalid"},
      {"file:5", "qty_set:x", 1, "quantity_action_unsupported"},
      {"file:5", "delete", 1, "quantity_action_unsupported"},
  };
  for (const Refusal& r : refusals) {
    const CommandResult result = run_quantity_side_effect(adapters, r.row, r.command, kWindow);
    EXPECT_EQ(result.status, r.status) << r.row << " " << r.command;
    EXPECT_EQ(result.key, std::string("product_gui_runtime.side_effect.") + r.key) << r.row << " " << r.command;
  }
  EXPECT_EQ(recording.delivered.size(), delivered);
  EXPECT_EQ(run_quantity_side_effect(adapters, "nest:4", "toggle_single_copy_edit", kWindow).message,
            "Single-copy edit can only target a top-level file row.");
}

TEST(SideEffectRunners, QueueAndOutputs) {
  RecordingAdapters recording;
  recording.rows = {{"file:1", row(1)}};
  auto adapters = recording.table();

  // Unlike the quantity runner, this one has no separate answer for an empty row id: it reports an
  // unsupported action with status 1.
  const CommandResult empty_row = run_queue_remove_side_effect(adapters, "", "delete", kWindow);
  EXPECT_EQ(empty_row.status, 1);
  EXPECT_EQ(empty_row.key, "product_gui_runtime.side_effect.queue_remove_action_unsupported");
  EXPECT_EQ(run_queue_remove_side_effect(adapters, "file:1", "cancel", kWindow).status, 1);
  EXPECT_EQ(run_queue_remove_side_effect(adapters, "file:2", "delete", kWindow).key,
            "product_gui_runtime.side_effect.queue_remove_target_missing");
  run_queue_remove_side_effect(adapters, "file:1", "delete", kWindow);
  EXPECT_EQ(recording.delivered.back().adapter, "queue_output");
  EXPECT_EQ(recording.last().action, Action::remove_row);

  // The same text means different things to different runners: "delete" is delete_outputs here but
  // remove_row in the queue runner above.
  const std::pair<const char*, Action> outputs[] = {{"delete", Action::delete_outputs},
                                                   {"cancel", Action::cancel_outputs},
                                                   {"save_to_folder", Action::save_outputs},
                                                   {"toggle_group", Action::toggle_output_group}};
  for (const auto& [text, action] : outputs) {
    // An empty id list is no error for outputs; the plan is delivered with row_ids empty.
    EXPECT_EQ(run_output_side_effect(adapters, {}, text, kWindow).status, 0) << text;
    EXPECT_EQ(recording.last().action, action);
    EXPECT_EQ(recording.last().action_text, text);
    EXPECT_TRUE(recording.last().row_ids.empty());
  }
  // Action texts are matched by case, so "Delete" is not "delete".
  EXPECT_EQ(run_output_side_effect(adapters, {"ripout:1"}, "Delete", kWindow).key,
            "product_gui_runtime.side_effect.output_action_unsupported");

  // The plan's kind is queue_output, yet it arrives at the queue_selection adapter. This runner
  // therefore cannot choose its adapter by kind, and it has a missing-adapter key and message of
  // its own.
  run_queue_selection_side_effect(adapters, {"ripout:1", "ripout:2"}, kWindow);
  EXPECT_EQ(recording.delivered.back().adapter, "queue_selection");
  EXPECT_EQ(recording.last().action, Action::select_outputs);
  EXPECT_EQ(recording.last().kind, Kind::queue_output);
  EXPECT_EQ(recording.last().row_ids.size(), 2u);
  adapters.queue_selection = {};
  const CommandResult missing = run_queue_selection_side_effect(adapters, {}, kWindow);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.key, "product_gui_runtime.side_effect.queue_selection_adapter_missing");
  EXPECT_EQ(missing.message, "No runtime queue selection adapter is installed.");
}

TEST(SideEffectRunners, PreviewAndColour) {
  RecordingAdapters recording;
  recording.rows = {{"file:1", row(1)}};
  const auto adapters = recording.table();

  // The last two ids share preview_effect_command, so the action alone does not tell them apart.
  const std::pair<const char*, Action> toggles[] = {
      {"toggle_ai_upscale_preview", Action::toggle_ai_upscale_preview},
      {"toggle_halftone_preview", Action::toggle_halftone_preview},
      {"toggle_knockout_preview", Action::toggle_knockout_preview},
      {"toggle_background_removal_preview", Action::toggle_background_removal_preview},
      {"toggle_processed_preview_crop", Action::toggle_processed_preview_crop},
      {"export_processed_preview_png", Action::export_processed_preview_png},
      {"set_halftone_cell_px:9", Action::preview_effect_command},
      {"install_background_ai_pack", Action::preview_effect_command}};
  for (const auto& [id, action] : toggles) {
    EXPECT_EQ(run_preview_side_effect(adapters, "file:1", id, kWindow).status, 0) << id;
    EXPECT_EQ(recording.last().action, action) << id;
    EXPECT_EQ(recording.last().kind, Kind::preview);
  }
  // The knockout colour belongs to the colour runner: the same row and text refused here are
  // delivered by run_color_side_effect below.
  const CommandResult rgb = run_preview_side_effect(adapters, "file:1", "set_knockout_color_rgb:ff", kWindow);
  EXPECT_EQ(rgb.status, 1);
  EXPECT_EQ(rgb.key, "product_gui_runtime.side_effect.preview_action_unsupported");
  EXPECT_EQ(run_preview_side_effect(adapters, "", "toggle_halftone_preview", kWindow).key,
            "product_gui_runtime.side_effect.preview_request_empty");
  EXPECT_EQ(run_preview_side_effect(adapters, "file:2", "toggle_halftone_preview", kWindow).key,
            "product_gui_runtime.side_effect.preview_target_missing");

  EXPECT_EQ(run_color_side_effect(adapters, "file:1", "set_knockout_color_rgb:ff", kWindow).status, 0);
  EXPECT_EQ(recording.delivered.back().adapter, "color_config");
  EXPECT_EQ(recording.last().action, Action::preview_effect_command);
  // The number is pinned besides the name, so renumbering the actions shows up here.
  EXPECT_EQ(static_cast<int>(recording.last().action), 13);
  EXPECT_EQ(recording.last().kind, Kind::color_config);
  EXPECT_EQ(recording.last().action_text, "set_knockout_color_rgb:ff");
  EXPECT_EQ(run_color_side_effect(adapters, "file:1", "set_knockout_tolerance_pct:5", kWindow).key,
            "product_gui_runtime.side_effect.color_action_unsupported");
  EXPECT_EQ(run_color_side_effect(adapters, "file:2", "set_background_manual_rgb:0", kWindow).key,
            "product_gui_runtime.side_effect.color_target_missing");
  EXPECT_EQ(run_color_side_effect(adapters, "file:1", "", kWindow).key,
            "product_gui_runtime.side_effect.color_request_empty");

  // Only the low 24 bits of the colour are kept: 0xFF123456 arrives as 0x123456.
  run_preview_background_side_effect(adapters, "solid", 0xFF123456u, kWindow);
  EXPECT_EQ(recording.last().action, Action::set_preview_background);
  EXPECT_EQ(recording.last().background_rgb, 0x123456u);
  EXPECT_EQ(recording.last().background_mode, "solid");
}

TEST(SideEffectRunners, PreparationAndMoves) {
  RecordingAdapters recording;
  recording.rows = {{"nest:1", row(3)}, {"file:1", row(1)}};
  const auto adapters = recording.table();
  // An empty name after "rename_nest:" is accepted, whereas an empty mode after "set_nest_mode:"
  // is refused further down.
  const std::pair<const char*, Action> actions[] = {{"toggle", Action::toggle_nest},
                                                   {"set_nest_mode:box", Action::set_nest_mode_box},
                                                   {"set_nest_mode:vector", Action::set_nest_mode_vector},
                                                   {"set_nest_mode:vector_grouped", Action::set_nest_mode_vector_grouped},
                                                   {"rename_nest:", Action::rename_nest},
                                                   {"rename_nest:Run 2", Action::rename_nest},
                                                   {"ungroup", Action::ungroup_nest},
                                                   {"delete", Action::remove_row}};
  for (const auto& [id, action] : actions) {
    EXPECT_EQ(run_preparation_side_effect(adapters, "nest:1", id, kWindow).status, 0) << id;
    EXPECT_EQ(recording.last().action, action) << id;
    EXPECT_EQ(recording.last().kind, Kind::preparation);
  }
  // file:1 exists but is not a nest, and the key is the same one a row that cannot be found gets.
  EXPECT_EQ(run_preparation_side_effect(adapters, "file:1", "toggle", kWindow).key,
            "product_gui_runtime.side_effect.preparation_target_invalid");
  EXPECT_EQ(run_preparation_side_effect(adapters, "nest:1", "set_nest_mode:", kWindow).key,
            "product_gui_runtime.side_effect.preparation_action_unsupported");
  EXPECT_EQ(run_preparation_side_effect(adapters, "nest:1", "", kWindow).key,
            "product_gui_runtime.side_effect.preparation_request_empty");

  EXPECT_EQ(run_move_preparation_side_effect(adapters, {}, "nest:1", kWindow).key,
            "product_gui_runtime.side_effect.move_preparation_empty");
  // Neither file is among the recorded rows and the target is empty, yet the move is delivered:
  // the runner checks only that the list of moved rows is not empty. The order of the ids is kept.
  run_move_preparation_side_effect(adapters, {"file:7", "file:8"}, "", kWindow);
  EXPECT_EQ(recording.last().action, Action::move_rows);
  EXPECT_EQ(recording.last().move_row_ids, (std::vector<std::string>{"file:7", "file:8"}));
  EXPECT_TRUE(recording.last().move_target_id.empty());
}

TEST(SideEffectRunners, WithoutTheRowStateAdapterRowsAreMissing) {
  RecordingAdapters recording;
  recording.rows = {{"nest:1", row(3)}, {"file:1", row(1)}};
  auto adapters = recording.table();
  // With no way to ask for a row's state, listed rows count as missing and the runner refuses
  // instead of calling an empty adapter.
  adapters.preparation_row_state = {};
  EXPECT_EQ(run_preparation_side_effect(adapters, "nest:1", "toggle", kWindow).key,
            "product_gui_runtime.side_effect.preparation_target_invalid");
  EXPECT_EQ(run_quantity_side_effect(adapters, "file:1", "qty_plus", kWindow).key,
            "product_gui_runtime.side_effect.quantity_target_missing");
  // Runners that look up no row still deliver.
  EXPECT_EQ(run_output_side_effect(adapters, {}, "delete", kWindow).status, 0);
  EXPECT_EQ(run_move_preparation_side_effect(adapters, {"file:1"}, "nest:1", kWindow).status, 0);
  EXPECT_EQ(plan_settings_side_effect(adapters, MainWindowCommand::output, kWindow).status, 0);
}

TEST(SideEffectRunners, CommandFamilies) {
  RecordingAdapters recording;
  const auto adapters = recording.table();
  struct Case {
    // The four command runners share one signature, so a function pointer lets one loop drive them
    // all.
    CommandResult (*runner)(const ProductGuiSideEffectRuntimeAdapters&, MainWindowCommand, const UiWindowContext&);
    int command;
    Kind kind;
    Action action;
  };
  // The raw numbers pin the numbering of MainWindowCommand as well as the mapping. Together with
  // the refusals below they mark where the families meet: 10 is delivered by the colour runner but
  // refused by the setup runner, and 14 lies just past the colour commands.
  const Case delivered[] = {
      {plan_preview_navigation_side_effect, 4, Kind::preview, Action::zoom_out},
      {plan_preview_navigation_side_effect, 6, Kind::preview, Action::zoom_fit},
      {plan_preparation_setup_side_effect, 7, Kind::preparation, Action::draft_linearization},
      {plan_preparation_setup_side_effect, 9, Kind::preparation, Action::linearization_wizard},
      {plan_color_config_side_effect, 10, Kind::color_config, Action::export_linearization},
      {plan_color_config_side_effect, 13, Kind::color_config, Action::import_color_config},
      {plan_settings_side_effect, 15, Kind::settings, Action::nesting_settings},
      {plan_settings_side_effect, 20, Kind::settings, Action::sheet_annotations},
      {plan_settings_side_effect, 23, Kind::settings, Action::output},
  };
  for (const Case& c : delivered) {
    EXPECT_EQ(c.runner(adapters, static_cast<MainWindowCommand>(c.command), kWindow).status, 0) << c.command;
    EXPECT_EQ(recording.last().kind, c.kind) << c.command;
    EXPECT_EQ(recording.last().action, c.action) << c.command;
    // Window commands concern no row, so the target has to stay empty.
    EXPECT_TRUE(recording.last().target_row_id.empty());
  }
  struct Refusal {
    CommandResult (*runner)(const ProductGuiSideEffectRuntimeAdapters&, MainWindowCommand, const UiWindowContext&);
    int command;
    const char* key;
    const char* message;
  };
  // Each number lies just outside its runner's accepted cases: 3 is below zoom_out at 4, and 24 is
  // above output at 23. Each family answers with its own key and message.
  const Refusal refusals[] = {
      {plan_preview_navigation_side_effect, 3, "preview_command_unsupported", "Unsupported preview navigation command."},
      {plan_preparation_setup_side_effect, 10, "preparation_command_unsupported",
       "Unsupported preparation/setup command."},
      {plan_color_config_side_effect, 14, "color_command_unsupported", "Unsupported color config command."},
      {plan_settings_side_effect, 24, "settings_command_unsupported", "Unsupported settings command."},
  };
  for (const Refusal& r : refusals) {
    const CommandResult result = r.runner(adapters, static_cast<MainWindowCommand>(r.command), kWindow);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.key, std::string("product_gui_runtime.side_effect.") + r.key);
    EXPECT_EQ(result.message, r.message);
  }
}

}  // namespace
