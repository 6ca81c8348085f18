/*
 * Follows a command from its number to its family's entry in the handler table, and from the
 * router through its callbacks. The echo table makes the route visible: the answer's key names the
 * entry reached, and its message carries what arrived there. Other tests take entries or callbacks
 * away to pin the fallback answers. The router works on a runtime state, its own or one passed in,
 * and a snapshot combines the callback's rows with the messages and selection held there.
 */
#include "gui/runtime/command_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qor::gui::runtime::ProductGuiCommandHandlers;
using qor::gui::runtime::ProductGuiCommandRouter;
using qor::gui::runtime::ProductGuiRuntimeState;
using qor::qtui::CommandAvailability;
using qor::qtui::CommandResult;
using qor::qtui::MainWindowCommand;
using qor::qtui::MainWindowCommandRequest;
using qor::qtui::MainWindowSnapshot;
using qor::qtui::UiWindowContext;

MainWindowCommandRequest routed_request(int command, std::vector<std::string> arguments = {}) {
  return MainWindowCommandRequest{static_cast<MainWindowCommand>(command), std::move(arguments)};
}

// A table whose every entry answers with its family key, so a test sees which
// entry a command reached.
ProductGuiCommandHandlers echo_table() {
  ProductGuiCommandHandlers table;
  // The inner closure keeps only the pointer, which stays valid after this function returns
  // because each call below passes a string literal.
  auto echo = [](const char* family) {
    return [family](const MainWindowCommandRequest& r, const UiWindowContext& c) {
      std::string arguments;
      for (const auto& a : r.arguments) arguments += a + ";";
      return CommandResult{0, std::string("product_gui_runtime.test.") + family,
                           arguments + std::to_string(c.native_window)};
    };
  };
  table.app_menu.execute = echo("app_menu");
  table.file_import.execute = echo("file_import");
  table.rip_output.execute = echo("rip_output");
  table.update.execute = echo("update");
  table.close_quit.execute = echo("close_quit");
  table.preview_navigation.execute = echo("preview_navigation");
  table.preparation_setup.execute = echo("preparation_setup");
  table.settings.execute = echo("settings");
  table.color_config.execute = echo("color_config");
  table.legacy_deferred.execute = echo("legacy_deferred");
  return table;
}

TEST(CommandHandlers, ExecuteReachesTheFamilyEntryWithRequestAndContext) {
  const ProductGuiCommandHandlers table = echo_table();
  const UiWindowContext context{42, "qt"};
  // Each argument is followed by a semicolon and the window number closes the text, so this one
  // comparison shows that the arguments, their order and the context all arrive.
  EXPECT_EQ(table.execute(routed_request(3, {"nest:1", "file:2"}), context).message, "nest:1;file:2;42");
  EXPECT_EQ(table.execute(routed_request(29), context).key, "product_gui_runtime.test.rip_output");
  EXPECT_EQ(table.execute(routed_request(28), context).key, "product_gui_runtime.test.legacy_deferred");
  EXPECT_EQ(table.execute(routed_request(-1), context).key, "product_gui_runtime.test.legacy_deferred");
  EXPECT_EQ(table.execute(routed_request(14), context).key, "product_gui_runtime.test.color_config");
  EXPECT_EQ(table.execute(routed_request(30), context).key, "product_gui_runtime.test.close_quit");
}

TEST(CommandHandlers, MissingEntriesAnswerWithTheirFamily) {
  ProductGuiCommandHandlers table = echo_table();
  // An empty entry drops both callbacks. Clearing legacy_deferred as well leaves numbers outside
  // the enum with nothing to fall back on.
  table.rip_output = {};
  table.legacy_deferred = {};
  const CommandResult result = table.execute(routed_request(3), UiWindowContext{});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.key, "product_gui_runtime.family_handler_missing");
  EXPECT_EQ(result.message, "No runtime command handler is installed for rip_output.");
  const CommandAvailability availability = table.availability(routed_request(29));
  EXPECT_FALSE(availability.enabled);
  EXPECT_FALSE(availability.visible);
  EXPECT_EQ(availability.reason, "No runtime command handler is installed for this command family.");

  // 40 lies past the last command, 31, so it lands in legacy_deferred; with that entry empty, no
  // other family's handler steps in.
  const CommandResult deferred = table.execute(routed_request(40), UiWindowContext{});
  EXPECT_EQ(deferred.status, 1);
  EXPECT_EQ(deferred.message, "No runtime command handler is installed for legacy_deferred.");
}

TEST(CommandHandlers, AvailabilityRule) {
  ProductGuiCommandHandlers table;
  table.rip_output.execute = [](const MainWindowCommandRequest&, const UiWindowContext&) { return CommandResult{}; };
  // This entry has no execute, yet its availability answer is passed on: for command 17 the reason
  // becomes "busy printer_settings".
  table.settings.availability = [](const MainWindowCommandRequest& r) {
    return CommandAvailability{false, true, std::string("busy ") + qor::qtui::main_window_command_name(r.command)};
  };
  // An entry with execute alone counts as enabled and visible; one with neither callback, such as
  // file_import for command 0 below, is hidden.
  const CommandAvailability only_execute = table.availability(routed_request(29));
  EXPECT_TRUE(only_execute.enabled && only_execute.visible && only_execute.reason.empty());
  const CommandAvailability own = table.availability(routed_request(17));
  EXPECT_FALSE(own.enabled);
  EXPECT_EQ(own.reason, "busy printer_settings");
  EXPECT_FALSE(table.availability(routed_request(0)).visible);
}

TEST(CommandRouter, WithoutCallbacksAnswersTheFallbacks) {
  // No state pointer is passed either, so the router has to supply a state itself, which the
  // pushes below rely on.
  ProductGuiCommandRouter router({}, {}, {}, {});
  const CommandResult result = router.execute(routed_request(0), UiWindowContext{});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.key, "product_gui_runtime.dispatcher_missing");
  EXPECT_EQ(result.message, "No product GUI command dispatcher is installed.");
  // Unlike the handler table, a router without an availability callback answers that the command
  // is available, even though execute has just reported no dispatcher.
  const CommandAvailability availability = router.availability(routed_request(3));
  EXPECT_TRUE(availability.enabled && availability.visible && availability.reason.empty());
  EXPECT_EQ(router.ui_language(), qor::qtui::UiLanguage::english);

  router.state().push_message("first");
  router.state().push_message("second");
  const MainWindowSnapshot snapshot = router.snapshot();
  EXPECT_EQ(snapshot.log_text, "first\nsecond");
  EXPECT_EQ(snapshot.preview_background_color_rgb, 0x111820u);
  EXPECT_EQ(router.state().rows_revision, 1u);
}

TEST(CommandRouter, CallbacksAnswerAndTheSnapshotRoadRecordsThenFills) {
  ProductGuiRuntimeState shared;
  ProductGuiCommandHandlers table = echo_table();
  // The callbacks hold table by reference and the router is given the address of shared, so both
  // are declared first and outlive it.
  ProductGuiCommandRouter router(
      [] {
        MainWindowSnapshot s;
        qor::qtui::QueueRow row;
        row.id = "ripout:1";
        s.ready_output_rows = {row, row};
        s.ready_output_rows[1].id = "ripout:2";
        return s;
      },
      [] { return qor::qtui::UiLanguage::russian; },
      [&table](const MainWindowCommandRequest& r) { return table.availability(r); },
      [&table](const MainWindowCommandRequest& r, const UiWindowContext& c) { return table.execute(r, c); },
      &shared);
  EXPECT_EQ(&router.state(), &shared);
  EXPECT_EQ(router.execute(routed_request(25), UiWindowContext{}).key, "product_gui_runtime.test.update");
  EXPECT_EQ(router.ui_language(), qor::qtui::UiLanguage::russian);

  // The selection lives in the shared state, not in the callback's rows: the snapshot marks the
  // row whose id matches, here the second.
  shared.selected_output_ids = {"ripout:2"};
  shared.push_message("log");
  const MainWindowSnapshot snapshot = router.snapshot();
  EXPECT_FALSE(snapshot.ready_output_rows[0].selected);
  EXPECT_TRUE(snapshot.ready_output_rows[1].selected);
  EXPECT_EQ(snapshot.log_text, "log");
  // The last event lists both rows, selected or not. The extra parentheses keep the macro from
  // splitting its arguments at the comma inside the braces.
  EXPECT_EQ(shared.events().back().lines, (std::vector<std::string>{"ripout:1", "ripout:2"}));
}

}  // namespace
