#pragma once

// Side-effect plans: what an accepted row gesture or command asks the
// runtime to do, as one numbered action with the rows and texts it needs. The
// runners check the target row (through the row-state adapter) and the command
// id, fill a plan and hand it to the adapter of its kind. Refusals are results
// only: no log line, no notice, no status text. UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// Which adapter carries the plan.
enum class ProductGuiSideEffectKind : std::int32_t {
  quantity_size = 0,
  queue_output = 1,
  preview = 2,
  settings = 3,
  preparation = 4,
  color_config = 5,
  none = 6,
};

// What the main command executor does.
enum class ProductGuiSideEffectAction : std::int32_t {
  set_quantity = 0,
  edit_size = 1,
  toggle_single_copy_edit = 2,
  remove_row = 3,
  select_outputs = 4,
  delete_outputs = 5,
  cancel_outputs = 6,
  save_outputs = 7,
  toggle_output_group = 8,
  zoom_out = 9,
  zoom_in = 10,
  zoom_fit = 11,
  set_preview_background = 12,
  preview_effect_command = 13,
  toggle_ai_upscale_preview = 14,
  toggle_halftone_preview = 15,
  toggle_knockout_preview = 16,
  toggle_background_removal_preview = 17,
  toggle_processed_preview_crop = 18,
  export_processed_preview_png = 19,
  move_rows = 20,
  toggle_nest = 21,
  set_nest_mode_box = 22,
  set_nest_mode_vector = 23,
  set_nest_mode_vector_grouped = 24,
  rename_nest = 25,
  ungroup_nest = 26,
  draft_linearization = 27,
  linearization = 28,
  linearization_wizard = 29,
  nesting_settings = 30,
  default_job_settings = 31,
  printer_settings = 32,
  image_processing = 33,
  filename_copies = 34,
  sheet_annotations = 35,
  rip_performance = 36,
  hot_folder = 37,
  output = 38,
  export_linearization = 39,
  import_linearization = 40,
  export_color_config = 41,
  import_color_config = 42,
  none = 43,
};

struct ProductGuiSideEffectPlan {
  ProductGuiSideEffectKind kind = ProductGuiSideEffectKind::none;
  ProductGuiSideEffectAction action = ProductGuiSideEffectAction::none;
  std::string target_row_id;
  std::string action_text;     // the command id as it arrived, or the output action
  std::string context_row_id;  // selected after a quantity change
  std::vector<std::string> row_ids;
  std::vector<std::string> move_row_ids;
  std::string move_target_id;
  std::string background_mode;
  std::uint32_t background_rgb = 0;  // 0xRRGGBB, top byte 0
  std::int32_t quantity = 0;         // 1..999
};

// row_kind: a qtui::PreparationRowKind value (1 file row, 2 file inside a nest, 3 nest), 0 for no such row.
struct ProductGuiPreparationRowState {
  std::int32_t row_kind = 0;
  bool exists = false;
  std::int32_t copies = 1;
  bool single_copy_available = false;
};

using SideEffectAdapter =
    std::function<qtui::CommandResult(const ProductGuiSideEffectPlan&, const qtui::UiWindowContext&)>;

// An empty member is a missing adapter; the six plan adapters serve kinds 0..5.
struct ProductGuiSideEffectRuntimeAdapters {
  std::function<ProductGuiPreparationRowState(const std::string&)> preparation_row_state;
  SideEffectAdapter quantity_size;
  SideEffectAdapter queue_output;
  SideEffectAdapter preview;
  SideEffectAdapter settings;
  SideEffectAdapter preparation;
  SideEffectAdapter color_config;
  SideEffectAdapter queue_selection;
};

ProductGuiSideEffectPlan make_side_effect_plan();
// Target and context row = row id, action text = command id. For set_quantity
// on "nestfile:K:F" the context row is "nest:K".
ProductGuiSideEffectPlan make_row_side_effect_plan(const std::string& row_id, const std::string& command_id,
                                                   ProductGuiSideEffectAction action);
// The adapter of the plan's kind; "product_gui_runtime.side_effect.adapter_missing"
// for kind none, any other value, or an empty adapter.
qtui::CommandResult run_side_effect_plan(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                         const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& context);

// Row-gesture runners.
qtui::CommandResult run_quantity_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                             const std::string& row_id, const std::string& command_id,
                                             const qtui::UiWindowContext& context);
qtui::CommandResult run_queue_remove_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                 const std::string& row_id, const std::string& command_id,
                                                 const qtui::UiWindowContext& context);
qtui::CommandResult run_output_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                           const std::vector<std::string>& row_ids, const std::string& action,
                                           const qtui::UiWindowContext& context);
qtui::CommandResult run_preview_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                            const std::string& row_id, const std::string& command_id,
                                            const qtui::UiWindowContext& context);
qtui::CommandResult run_preview_background_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                       const std::string& mode, std::uint32_t rgb,
                                                       const qtui::UiWindowContext& context);
qtui::CommandResult run_preparation_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                const std::string& row_id, const std::string& command_id,
                                                const qtui::UiWindowContext& context);
qtui::CommandResult run_move_preparation_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                     const std::vector<std::string>& row_ids,
                                                     const std::string& target_id,
                                                     const qtui::UiWindowContext& context);
qtui::CommandResult run_color_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                          const std::string& row_id, const std::string& command_id,
                                          const qtui::UiWindowContext& context);
// Straight to the queue-selection adapter, not through run_side_effect_plan.
qtui::CommandResult run_queue_selection_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                    const std::vector<std::string>& row_ids,
                                                    const qtui::UiWindowContext& context);

// Command-family runners: the command value alone picks the action.
qtui::CommandResult plan_preview_navigation_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                        qtui::MainWindowCommand command,
                                                        const qtui::UiWindowContext& context);
qtui::CommandResult plan_preparation_setup_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                       qtui::MainWindowCommand command,
                                                       const qtui::UiWindowContext& context);
qtui::CommandResult plan_color_config_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                                  qtui::MainWindowCommand command,
                                                  const qtui::UiWindowContext& context);
qtui::CommandResult plan_settings_side_effect(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                              qtui::MainWindowCommand command, const qtui::UiWindowContext& context);

}  // namespace qor::gui::runtime
