/*
 * Carries a main-window command to the function that handles it. The router passes a request on to
 * the callbacks it was given and answers by itself where one is empty. The handler table sorts the
 * command number into a family, picks that family's entry and calls its execute or availability
 * function. Snapshots take a path of their own: the rows are first recorded in the state hub, then
 * the same snapshot is filled from it, so successive snapshots share that hub.
 */
#include "gui/runtime/command_router.h"

#include <utility>

namespace qor::gui::runtime {

using qtui::CommandAvailability;
using qtui::CommandResult;
using qtui::MainWindowCommand;
using qtui::MainWindowCommandRequest;
using qtui::UiWindowContext;

const char* product_gui_command_family_key(ProductGuiCommandFamily family) {
  switch (family) {
    case ProductGuiCommandFamily::app_menu:
      return "app_menu";
    case ProductGuiCommandFamily::file_import:
      return "file_import";
    case ProductGuiCommandFamily::rip_output:
      return "rip_output";
    case ProductGuiCommandFamily::update:
      return "update";
    case ProductGuiCommandFamily::close_quit:
      return "close_quit";
    case ProductGuiCommandFamily::preview_navigation:
      return "preview_navigation";
    case ProductGuiCommandFamily::preparation_setup:
      return "preparation_setup";
    case ProductGuiCommandFamily::settings:
      return "settings";
    case ProductGuiCommandFamily::color_config:
      return "color_config";
    default:
      return "legacy_deferred";
  }
}

// The tests run in order and lean on the ones before: 3 must be caught ahead of the range up to 6,
// or it would count as preview navigation. Command 12 fails the tests up to 9 and matches the
// range up to 14, giving color_config. A new command number has to be given its place here, or it
// lands in a neighbouring range or in legacy_deferred.
ProductGuiCommandFamily command_family_of(MainWindowCommand command) {
  const auto value = static_cast<std::uint32_t>(command);
  if (value <= 2) return ProductGuiCommandFamily::file_import;
  if (value == 3 || value == 29) return ProductGuiCommandFamily::rip_output;
  if (value <= 6) return ProductGuiCommandFamily::preview_navigation;
  if (value <= 9) return ProductGuiCommandFamily::preparation_setup;
  if (value <= 14) return ProductGuiCommandFamily::color_config;
  if (value <= 23) return ProductGuiCommandFamily::settings;
  if (value <= 25) return ProductGuiCommandFamily::update;
  if (value == 26 || value == 27 || value == 31) return ProductGuiCommandFamily::app_menu;
  if (value == 30) return ProductGuiCommandFamily::close_quit;
  return ProductGuiCommandFamily::legacy_deferred;
}

// The reference points into this table, so it is good only as long as the table lives.
const ProductGuiCommandFamilyEntry& ProductGuiCommandHandlers::entry_for_family(ProductGuiCommandFamily family) const {
  switch (family) {
    case ProductGuiCommandFamily::app_menu:
      return app_menu;
    case ProductGuiCommandFamily::file_import:
      return file_import;
    case ProductGuiCommandFamily::rip_output:
      return rip_output;
    case ProductGuiCommandFamily::update:
      return update;
    case ProductGuiCommandFamily::close_quit:
      return close_quit;
    case ProductGuiCommandFamily::preview_navigation:
      return preview_navigation;
    case ProductGuiCommandFamily::preparation_setup:
      return preparation_setup;
    case ProductGuiCommandFamily::settings:
      return settings;
    case ProductGuiCommandFamily::color_config:
      return color_config;
    default:
      return legacy_deferred;
  }
}

// The family's own function is asked first, even where the entry has no execute.
CommandAvailability ProductGuiCommandHandlers::availability(const MainWindowCommandRequest& request) const {
  const ProductGuiCommandFamilyEntry& entry = entry_for_family(command_family_of(request.command));
  if (entry.availability) return entry.availability(request);
  if (entry.execute) return CommandAvailability{};
  return CommandAvailability{false, false, "No runtime command handler is installed for this command family."};
}

// Does not ask for availability first; a caller that wants a disabled command held back has to
// check before it calls.
CommandResult ProductGuiCommandHandlers::execute(const MainWindowCommandRequest& request,
                                                 const UiWindowContext& context) const {
  const ProductGuiCommandFamily family = command_family_of(request.command);
  const ProductGuiCommandFamilyEntry& entry = entry_for_family(family);
  if (entry.execute) return entry.execute(request, context);
  return qtui::make_unhandled_command_result(
      std::string("No runtime command handler is installed for ") + product_gui_command_family_key(family) + ".",
      "product_gui_runtime.family_handler_missing");
}

// When state is null, state_ points at the router's own member. In a copy that pointer would still
// lead into the first router, which the deleted copy operations rule out. A state passed in is not
// owned and must outlive the router.
ProductGuiCommandRouter::ProductGuiCommandRouter(SnapshotFunction snapshot, UiLanguageFunction ui_language,
                                                 CommandAvailabilityFunction availability,
                                                 CommandExecuteFunction execute, ProductGuiRuntimeState* state)
    : snapshot_(std::move(snapshot)),
      ui_language_(std::move(ui_language)),
      availability_(std::move(availability)),
      execute_(std::move(execute)),
      state_(state != nullptr ? state : &own_state_) {}

CommandResult ProductGuiCommandRouter::execute(const MainWindowCommandRequest& request,
                                               const UiWindowContext& context) const {
  if (execute_) return execute_(request, context);
  return qtui::make_unhandled_command_result("No product GUI command dispatcher is installed.",
                                             "product_gui_runtime.dispatcher_missing");
}

CommandAvailability ProductGuiCommandRouter::availability(const MainWindowCommandRequest& request) const {
  if (availability_) return availability_(request);
  return CommandAvailability{};
}

qtui::UiLanguage ProductGuiCommandRouter::ui_language() const {
  if (ui_language_) return ui_language_();
  return qtui::UiLanguage::english;
}

qtui::MainWindowSnapshot ProductGuiCommandRouter::snapshot() {
  qtui::MainWindowSnapshot snapshot = snapshot_ ? snapshot_() : qtui::MainWindowSnapshot{};
  // Recording comes before filling, so the hub has this snapshot's rows before it writes into the
  // same object.
  state_->record_snapshot_rows(snapshot);
  state_->fill_snapshot(snapshot);
  return snapshot;
}

}  // namespace qor::gui::runtime
