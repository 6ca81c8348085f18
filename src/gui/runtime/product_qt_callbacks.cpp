/*
 * Wires the main window's callback slots to a newly created runtime service. Each closure captures
 * its own shared pointer to that service and turns its slot's arguments into one call: a method of
 * the service, a free function over it, or a route through its handler tables. Gestures that go
 * through those tables have their result dropped, so a refusal does not come back to the window
 * through the slot.
 */
#include "gui/runtime/product_qt_callbacks.h"

#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"

#include <memory>
#include <utility>

namespace qor::gui::runtime {

qtui::MainWindowCallbacks make_product_qt_callbacks(bool offer_bundled_color_config) {
  using qtui::make_ui_window_context;
  using RowIds = qtui::MainWindowCallbacks::RowIds;

  qtui::MainWindowCallbacks callbacks;
  // The service lives until the last holder of this pointer is gone, be it the bundle, a copy of
  // it or a single copied slot. Its destructor does the stopping and saving, so a slot kept
  // elsewhere puts off that teardown.
  const auto service = std::make_shared<ProductQtRuntimeService>();
  callbacks.runtime = service;
  callbacks.auto_refresh = true;

  callbacks.snapshot = [service] { return service->snapshot(); };
  callbacks.ui_language = [service] { return service->ui_language(); };
  callbacks.execute_command = [service](qtui::MainWindowCommand command, std::uintptr_t window) {
    // The slot carries only the command, so the request's other fields keep their defaults; a
    // command that needs arguments has to come by another way.
    qtui::MainWindowCommandRequest request;
    request.command = command;
    (void)service->command_router().execute(request, make_ui_window_context(window));
  };
  callbacks.import_paths = [service](RowIds paths, std::uintptr_t window) {
    // The result is passed back here, unlike in the routed slots below.
    return import_paths(*service, std::move(paths), make_ui_window_context(window));
  };
  callbacks.context_menu = [service](std::string row_id, RowIds selected, int x, int y, std::uintptr_t window) {
    // This call takes the window as the plain number, as the printer and preview background slots
    // do; the others that have a window wrap it in a context.
    show_preparation_context_menu(*service, row_id, selected, x, y, window);
  };
  callbacks.selection_changed = [service](RowIds ids, std::uintptr_t window) {
    (void)route_selection_interaction(service->interaction_handlers(), std::move(ids), make_ui_window_context(window));
  };
  callbacks.rip_selection = [service](RowIds ids, std::uintptr_t window) {
    (void)start_rip_for_selection(*service, std::move(ids), make_ui_window_context(window));
  };
  callbacks.queue_selection_changed = [service](RowIds ids, std::uintptr_t window) {
    (void)run_queue_selection_side_effect(service->side_effect_adapters(), ids, make_ui_window_context(window));
  };
  callbacks.send_to_printer = [service](RowIds output_ids, std::uintptr_t window) {
    enqueue_rip_output_for_print(*service, output_ids, window);
  };
  callbacks.queue_action = [service](RowIds ids, std::string action, std::uintptr_t window) {
    (void)route_queue_action_interaction(service->interaction_handlers(), std::move(ids), std::move(action),
                                         make_ui_window_context(window));
  };
  callbacks.preparation_setup = [service](RowIds ids, std::string setup, std::uintptr_t window) {
    (void)route_preparation_move_interaction(service->interaction_handlers(), std::move(ids), std::move(setup),
                                             make_ui_window_context(window));
  };
  callbacks.row_command = [service](std::string row_id, std::string command_id, std::uintptr_t window) {
    (void)route_row_command_interaction(service->interaction_handlers(), std::move(row_id), std::move(command_id),
                                        make_ui_window_context(window));
  };
  callbacks.preview_background = [service](std::string mode, std::uint32_t rgb, std::uintptr_t window) {
    dispatch_preview_background(*service, std::move(mode), rgb, window);
  };
  callbacks.rows_in_view = [service](RowIds ids) { request_row_thumbnails(*service, ids); };

  if (offer_bundled_color_config) {
    // Nothing runs yet: the request is only queued in the bundle, for its receiver to execute.
    qtui::MainWindowCommandRequest request;
    request.command = qtui::MainWindowCommand::offer_bundled_color_config;
    callbacks.startup_requests.push_back(std::move(request));
  }
  return callbacks;
}

}  // namespace qor::gui::runtime
