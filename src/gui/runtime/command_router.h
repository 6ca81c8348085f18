#pragma once

// From a main-window command to its handler: the ten command families, the
// table with one execute and one availability function per family, and the
// router that holds the four callbacks the runtime installs and the state hub
// the snapshot road records into and fills from. UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/text/ui_language.h"

#include <cstdint>
#include <functional>

namespace qor::gui::runtime {

// The value is also the index of the family's entry in the handler table.
enum class ProductGuiCommandFamily : std::int32_t {
  app_menu = 0,
  file_import = 1,
  rip_output = 2,
  update = 3,
  close_quit = 4,
  preview_navigation = 5,
  preparation_setup = 6,
  settings = 7,
  color_config = 8,
  legacy_deferred = 9,
};

// "app_menu" ... "color_config"; "legacy_deferred" for every value above 8.
const char* product_gui_command_family_key(ProductGuiCommandFamily family);

// Compared as unsigned, so negative commands (and 28) are legacy_deferred.
ProductGuiCommandFamily command_family_of(qtui::MainWindowCommand command);

using CommandExecuteFunction =
    std::function<qtui::CommandResult(const qtui::MainWindowCommandRequest&, const qtui::UiWindowContext&)>;
using CommandAvailabilityFunction = std::function<qtui::CommandAvailability(const qtui::MainWindowCommandRequest&)>;

// An empty execute means the family has no handler; an empty availability
// means the default rule applies.
struct ProductGuiCommandFamilyEntry {
  CommandExecuteFunction execute;
  CommandAvailabilityFunction availability;
};

struct ProductGuiCommandHandlers {
  ProductGuiCommandFamilyEntry app_menu;
  ProductGuiCommandFamilyEntry file_import;
  ProductGuiCommandFamilyEntry rip_output;
  ProductGuiCommandFamilyEntry update;
  ProductGuiCommandFamilyEntry close_quit;
  ProductGuiCommandFamilyEntry preview_navigation;
  ProductGuiCommandFamilyEntry preparation_setup;
  ProductGuiCommandFamilyEntry settings;
  ProductGuiCommandFamilyEntry color_config;
  ProductGuiCommandFamilyEntry legacy_deferred;

  // Any value above 8 selects legacy_deferred.
  const ProductGuiCommandFamilyEntry& entry_for_family(ProductGuiCommandFamily family) const;
  // The entry's own answer; else enabled when it can execute; else not
  // enabled, not visible, with the missing-handler reason.
  qtui::CommandAvailability availability(const qtui::MainWindowCommandRequest& request) const;
  // The entry's result; else "product_gui_runtime.family_handler_missing".
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest& request,
                              const qtui::UiWindowContext& context) const;
};

class ProductGuiCommandRouter {
 public:
  using SnapshotFunction = std::function<qtui::MainWindowSnapshot()>;
  using UiLanguageFunction = std::function<qtui::UiLanguage()>;

  // `state` may be null: the router then records into and fills from a state
  // hub of its own.
  ProductGuiCommandRouter(SnapshotFunction snapshot, UiLanguageFunction ui_language,
                          CommandAvailabilityFunction availability, CommandExecuteFunction execute,
                          ProductGuiRuntimeState* state = nullptr);
  ProductGuiCommandRouter(const ProductGuiCommandRouter&) = delete;
  ProductGuiCommandRouter& operator=(const ProductGuiCommandRouter&) = delete;

  // Without a callback: "product_gui_runtime.dispatcher_missing".
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest& request,
                              const qtui::UiWindowContext& context) const;
  // Without a callback: enabled, visible.
  qtui::CommandAvailability availability(const qtui::MainWindowCommandRequest& request) const;
  // Without a callback: English.
  qtui::UiLanguage ui_language() const;
  // The callback's snapshot (or a default one), its rows recorded in the state
  // hub, then filled from it.
  qtui::MainWindowSnapshot snapshot();

  ProductGuiRuntimeState& state() { return *state_; }

 private:
  SnapshotFunction snapshot_;
  UiLanguageFunction ui_language_;
  CommandAvailabilityFunction availability_;
  CommandExecuteFunction execute_;
  ProductGuiRuntimeState own_state_;
  ProductGuiRuntimeState* state_;
};

}  // namespace qor::gui::runtime
