// The three tables the service installs: command families, interaction
// families and side-effect adapters. Every closure captures only the service.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/row_operations.h"

namespace qor::gui::runtime {

using qtui::CommandResult;
using qtui::MainWindowCommand;
using qtui::MainWindowCommandRequest;
using qtui::UiWindowContext;

// Fills the command table. The closures hold a plain pointer to the service, so the table must not
// be used after the service is gone. Families handled by the runtime itself call a free function
// with `*this` as the areas. The preview, preparation, settings and most colour commands go
// through `side_effect_adapters_` instead, which is read when the command runs, not when the table
// is built, so the adapters may be put in place after this call.
ProductGuiCommandHandlers ProductQtRuntimeService::make_product_runtime_main_command_handlers() {
  ProductGuiCommandHandlers handlers;
  handlers.app_menu.execute = [this](const MainWindowCommandRequest& request, const UiWindowContext& context) {
    return handle_app_menu_command(*this, request, context);
  };
  handlers.file_import.execute = [this](const MainWindowCommandRequest& request, const UiWindowContext& context) {
    return add_files_with_dialog(*this, request.command, context);
  };
  // Two commands are known here. Anything else routed to this family comes back as an unhandled
  // result with its own key, so a command added to the family without a branch shows up instead of
  // seeming to succeed.
  handlers.rip_output.execute = [this](const MainWindowCommandRequest& request, const UiWindowContext& context) {
    if (request.command == MainWindowCommand::send_to_rip) {
      return start_rip_for_selection(*this, request.arguments, context);
    }
    if (request.command == MainWindowCommand::cancel_rip) return cancel_active_rip(*this);
    return qtui::make_unhandled_command_result("Unsupported RIP/output command.",
                                               "product_gui_runtime.rip_output_unsupported");
  };
  handlers.update.execute = [this](const MainWindowCommandRequest& request, const UiWindowContext& context) {
    if (request.command == MainWindowCommand::startup_update_check) {
      return start_startup_update_check_task(*this, context);
    }
    if (request.command == MainWindowCommand::updates) return show_update_with_result(*this, context);
    return qtui::make_unhandled_command_result("Unsupported update command.",
                                               "product_gui_runtime.update_command_unsupported");
  };
  // The request is not looked at: whichever command reaches this family asks the main window to
  // close. The result says that the close was requested, not that the window has gone, and a false
  // answer from `close_main_window` becomes a failed result.
  handlers.close_quit.execute = [this](const MainWindowCommandRequest&, const UiWindowContext&) {
    if (qtui::close_main_window()) return succeeded(*this, "Close requested.", "product_gui_runtime.close_requested");
    return qtui::make_failed_command_result("No active Qt main window is available to close.",
                                            "product_gui_runtime.close_window_missing");
  };
  handlers.preview_navigation.execute = [this](const MainWindowCommandRequest& request,
                                               const UiWindowContext& context) {
    return plan_preview_navigation_side_effect(side_effect_adapters_, request.command, context);
  };
  handlers.preparation_setup.execute = [this](const MainWindowCommandRequest& request,
                                              const UiWindowContext& context) {
    return plan_preparation_setup_side_effect(side_effect_adapters_, request.command, context);
  };
  handlers.settings.execute = [this](const MainWindowCommandRequest& request, const UiWindowContext& context) {
    return plan_settings_side_effect(side_effect_adapters_, request.command, context);
  };
  // The offer of the bundled configuration works on the service directly. The other colour
  // commands become a side-effect plan and come back through the adapter table.
  handlers.color_config.execute = [this](const MainWindowCommandRequest& request, const UiWindowContext& context) {
    if (request.command == MainWindowCommand::offer_bundled_color_config) {
      return offer_bundled_color_config(*this, context);
    }
    return plan_color_config_side_effect(side_effect_adapters_, request.command, context);
  };
  handlers.legacy_deferred.execute = [](const MainWindowCommandRequest&, const UiWindowContext&) {
    return qtui::make_unhandled_command_result("Runtime command route is not implemented.",
                                               "product_gui_runtime.deferred_route_unsupported");
  };

  // Every command is always offered.
  const CommandAvailabilityFunction always = [](const MainWindowCommandRequest&) {
    return qtui::CommandAvailability{};
  };
  // `availability` is set in one place for the ten families filled above. A family added to the
  // table must be added to this list too, or its `availability` keeps whatever the struct starts
  // with.
  for (auto* entry : {&handlers.app_menu, &handlers.file_import, &handlers.rip_output, &handlers.update,
                      &handlers.close_quit, &handlers.preview_navigation, &handlers.preparation_setup,
                      &handlers.settings, &handlers.color_config, &handlers.legacy_deferred}) {
    entry->availability = always;
  }
  return handlers;
}

// Fills the interaction table. One request type serves all the families, and a closure reads just
// the fields its kind uses: `row_ids` for selections and queue actions, `move_row_ids` with
// `move_target_id` for moves, and `row_id` with `command_id` for most of the rest.
ProductGuiInteractionHandlers ProductQtRuntimeService::make_product_runtime_main_interaction_handlers() {
  using Request = ProductGuiInteractionRequest;
  using Kind = ProductGuiInteractionKind;
  ProductGuiInteractionHandlers handlers;
  handlers.selection = [this](const Request& request, const UiWindowContext&) {
    return set_preparation_selection(*this, request.row_ids);
  };
  handlers.queue_remove = [this](const Request& request, const UiWindowContext& context) {
    // A queue action passes the whole `row_ids` list on. Any other kind in this family is taken as
    // the removal of the single `row_id`, so a new kind routed here needs its own branch before
    // this fallback.
    if (request.kind == Kind::queue_action) {
      return run_output_side_effect(side_effect_adapters_, request.row_ids, request.command_id, context);
    }
    return run_queue_remove_side_effect(side_effect_adapters_, request.row_id, request.command_id, context);
  };
  handlers.quantity_size_line = [this](const Request& request, const UiWindowContext& context) {
    return run_quantity_side_effect(side_effect_adapters_, request.row_id, request.command_id, context);
  };
  handlers.preview_navigation = [this](const Request& request, const UiWindowContext& context) {
    // The background change belongs to the view and not to a row, so mode and colour are passed
    // and `row_id` is left out.
    if (request.kind == Kind::preview_background) {
      return run_preview_background_side_effect(side_effect_adapters_, request.background_mode,
                                                request.background_rgb, context);
    }
    return run_preview_side_effect(side_effect_adapters_, request.row_id, request.command_id, context);
  };
  handlers.preparation_setup = [this](const Request& request, const UiWindowContext& context) {
    // A move takes a list of rows and one target. The other preparation interactions name one row
    // and a command.
    if (request.kind == Kind::preparation_move) {
      return run_move_preparation_side_effect(side_effect_adapters_, request.move_row_ids, request.move_target_id,
                                              context);
    }
    return run_preparation_side_effect(side_effect_adapters_, request.row_id, request.command_id, context);
  };
  handlers.color_config = [this](const Request& request, const UiWindowContext& context) {
    return run_color_side_effect(side_effect_adapters_, request.row_id, request.command_id, context);
  };
  handlers.legacy_deferred = [](const Request&, const UiWindowContext&) {
    return qtui::make_unhandled_command_result("Runtime interaction route is not implemented.",
                                               "product_gui_runtime.interaction_deferred_route_unsupported");
  };
  return handlers;
}

// Fills the last stage of the path: the command and interaction closures above hand their work to
// this table, and it carries the resulting plans back into the service.
ProductGuiSideEffectRuntimeAdapters ProductQtRuntimeService::make_product_runtime_main_side_effect_adapters() {
  ProductGuiSideEffectRuntimeAdapters adapters;
  // Looks the row up when it is asked, so the answer has the quantity and kind the row has at that
  // moment.
  adapters.preparation_row_state = [this](const std::string& row_id) { return preparation_row_state(*this, row_id); };
  // One closure is copied into six adapters below. `execute_main_command` is not told which
  // adapter was used, so whatever sets the families apart has to be in the plan.
  const SideEffectAdapter to_executor = [this](const ProductGuiSideEffectPlan& plan, const UiWindowContext& context) {
    return execute_main_command(plan, context);
  };
  adapters.quantity_size = to_executor;
  adapters.queue_output = to_executor;
  adapters.preview = to_executor;
  adapters.settings = to_executor;
  adapters.preparation = to_executor;
  adapters.color_config = to_executor;
  // Choosing outputs does not go through `execute_main_command`; the plan's row ids are handed
  // straight to the output selection.
  adapters.queue_selection = [this](const ProductGuiSideEffectPlan& plan, const UiWindowContext&) {
    return set_rip_output_selection(*this, plan.row_ids);
  };
  return adapters;
}

}  // namespace qor::gui::runtime
