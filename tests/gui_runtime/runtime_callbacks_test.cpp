// The callback bundle bound to a fresh runtime, commands through the service
// and its installed tables, the preparation selection and the row lookups.

#include "gui/runtime/command_router.h"
#include "gui/runtime/interaction_routing.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_stores.h"
#include "recording_link.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/hotfolder_fixtures.h"

#include <chrono>
#include <future>

namespace qor::test {
namespace {

using gui::runtime::make_product_qt_callbacks;
using qtui::MainWindowCommand;
using qtui::MainWindowCommandRequest;
using qtui::PreparationRow;

// These tests drive a fresh runtime the way the main window does, through the callback bundle or
// through commands executed on the service, and read the outcome from the result's status and key
// and from the runtime's state. Keys are compared because several refusals share one status. The
// bundle owns the service, so tests that need its inner areas cast the bundle's runtime and must
// keep the bundle alive meanwhile. A main window link is installed only where closing or a notice
// has to be seen. This helper builds a preparation row whose title is derived from its id.
PreparationRow titled_row(std::string id, std::string kind, std::int32_t quantity = 1, std::string parent = {}) {
  PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.title = "Title of " + r.id;
  r.quantity = quantity;
  r.parent_id = std::move(parent);
  // This comes after the quantity is set, so that the text is made with it.
  r.update_copies_text();
  return r;
}

MainWindowCommandRequest command_request(MainWindowCommand command, std::vector<std::string> arguments = {}) {
  MainWindowCommandRequest r;
  r.command = command;
  r.arguments = std::move(arguments);
  return r;
}

// A link installed for one test and removed again.
struct ScopedLink {
  // The link member below has its initializer run before this body, so it is ready to install. The
  // destructor's body runs before the member is released, so the pointer used for removal is still
  // valid.
  ScopedLink() { qtui::install_main_window_link(link); }
  ~ScopedLink() { qtui::remove_main_window_link(link.get()); }
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
};

TEST_F(RuntimeServiceTest, CallbacksBindEverySlotButTheReservedOne) {
  auto callbacks = make_product_qt_callbacks(false);
  EXPECT_TRUE(callbacks.startup_requests.empty());
  EXPECT_TRUE(callbacks.auto_refresh);
  ASSERT_NE(callbacks.runtime, nullptr);
  // One unbound slot makes the whole expression false, so a newly added slot should be listed here
  // too.
  EXPECT_TRUE(callbacks.snapshot && callbacks.ui_language && callbacks.execute_command && callbacks.import_paths &&
              callbacks.context_menu && callbacks.selection_changed && callbacks.rip_selection &&
              callbacks.queue_selection_changed && callbacks.send_to_printer && callbacks.queue_action &&
              callbacks.preparation_setup && callbacks.row_command && callbacks.preview_background);
  EXPECT_FALSE(callbacks.reserved);

  // The argument only adds the start-up request that offers the colour configuration; with false
  // the list above is empty.
  const auto offered = make_product_qt_callbacks(true);
  ASSERT_EQ(offered.startup_requests.size(), 1u);
  EXPECT_EQ(offered.startup_requests[0].command, MainWindowCommand::offer_bundled_color_config);
  EXPECT_TRUE(offered.startup_requests[0].arguments.empty());
}

TEST_F(RuntimeServiceTest, ACopiedSlotKeepsTheServiceAliveAndAMovedBundleIsEmpty) {
  auto callbacks = make_product_qt_callbacks(false);
  // A weak pointer watches the service without keeping it alive, so it can tell when the last
  // owner has gone.
  std::weak_ptr<qtui::MainWindowRuntimeService> weak = callbacks.runtime;
  auto moved = std::move(callbacks);
  // A moved-from shared_ptr is null by the standard. The next line asks the same of the slots, so
  // a bundle that was moved away cannot still reach the service.
  EXPECT_EQ(callbacks.runtime, nullptr);
  EXPECT_FALSE(callbacks.snapshot || callbacks.row_command || callbacks.preview_background);
  ASSERT_NE(moved.runtime, nullptr);

  auto slot = moved.ui_language;
  // Assigning an empty bundle lets go of its runtime and its slots, which leaves the copied slot
  // as the only owner. The call below still works for that reason.
  moved = qtui::MainWindowCallbacks{};
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(slot(), qtui::UiLanguage::english);
  slot = nullptr;
  // If anything else held the service, such as a cycle between it and its slots, it would outlive
  // the last slot and this would fail.
  EXPECT_TRUE(weak.expired());
}

TEST_F(RuntimeServiceTest, QuitClosesThroughTheMainWindowLink) {
  RuntimeUnderTest service;
  // No link is installed yet, so the command has no window to close and says so instead of
  // reporting success.
  const auto missing = service.execute(command_request(MainWindowCommand::quit), {});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.key, "product_gui_runtime.close_window_missing");
  EXPECT_EQ(missing.message, "No active Qt main window is available to close.");

  // The link exists from here to the end of the test, which lets one service show both outcomes.
  ScopedLink scoped;
  const auto closed = service.execute(command_request(MainWindowCommand::quit), {});
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.key, "product_gui_runtime.close_requested");
  EXPECT_EQ(scoped.link->closed, 1);
  EXPECT_EQ(service.runtime_state().status_text(), "Close requested.");
  ASSERT_FALSE(service.runtime_state().messages().empty());
  EXPECT_EQ(service.runtime_state().messages().back(), "Close requested.");
}

TEST_F(RuntimeServiceTest, FailedPostsTheNoticeThroughTheService) {
  ScopedLink scoped;
  RuntimeUnderTest service;
  // This is a copy of the log, taken so that the check below can show that a failure sets the
  // notice and the status line but adds no message.
  const auto before = service.runtime_state().messages();
  const auto result = failed(service, "m", "k");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(service.runtime_state().notice.code, "k");
  EXPECT_EQ(service.runtime_state().notice.title, "Runtime command unavailable");
  EXPECT_EQ(service.runtime_state().notice.message, "m");
  EXPECT_TRUE(service.runtime_state().notice.flag_b);
  EXPECT_EQ(service.runtime_state().messages(), before);
  EXPECT_EQ(service.runtime_state().status_text(), "m");
  EXPECT_EQ(scoped.link->notified, 1);
}

TEST_F(RuntimeServiceTest, CommandsReachTheirSeamsAndTheUninstalledOnesSaySo) {
  RuntimeUnderTest service;

  struct Case {
    MainWindowCommand command;
    const char* operation;
  };
  // These commands need the settings dialogs, which nobody installed here. The answer names the
  // operation that was wanted, which is how the test sees that each command reached its own entry
  // point.
  for (const Case& c : {Case{MainWindowCommand::about, "handle_app_menu_command"},
                        Case{MainWindowCommand::offer_bundled_color_config, "offer_bundled_color_config"},
                        Case{MainWindowCommand::printer_settings, "show_printer_settings_with_result"}}) {
    const auto result = service.execute(command_request(c.command, {"ignored"}), {});
    EXPECT_EQ(result.status, 1) << c.operation;
    EXPECT_EQ(result.key, "product_gui_runtime.library_not_installed") << c.operation;
    EXPECT_EQ(result.message,
              std::string(c.operation) + ": the settings dialogs library was not installed by the program.");
  }

  // The update commands reach the update client: its dialog (which shows
  // nothing here) and its start-up check, which finds the service unreachable.
  const auto updates = service.execute(command_request(MainWindowCommand::updates), {});
  EXPECT_EQ(updates.status, 0);
  EXPECT_EQ(updates.key, "product_gui_runtime.updates_dialog");
  EXPECT_EQ(updates.message, "Update dialog completed.");
  const auto startup = service.execute(command_request(MainWindowCommand::startup_update_check), {});
  EXPECT_EQ(startup.status, 0);
  EXPECT_EQ(startup.key, "product_gui_runtime.startup_update_check_started");
  EXPECT_EQ(startup.message, "Startup update check started.");
  // The check runs in the background and the command only reports that it was started, so the test
  // has to wait for the end before it looks at the outcome.
  ASSERT_TRUE(service.updates().startup_update_check_pending());
  ASSERT_TRUE(wait_until([&] {
    return service.updates().startup_update_check_finished();
  }, std::chrono::seconds(60)));
  // A finished check is not enough: its result is taken over by this poll, so the events are read
  // only afterwards.
  poll_startup_update_check(service);
  std::string last_update_state;
  // Several update events may have been recorded, and the loop ends with the detail of the newest
  // one.
  for (const auto& e : service.runtime_state().events()) {
    if (e.kind == gui::runtime::kRuntimeEventUpdateStatus) last_update_state = e.detail;
  }
  EXPECT_EQ(last_update_state, "check_unavailable");
  // An update service that cannot be reached must not stop the work: the guard answers 0 and the
  // RIP may go on.
  EXPECT_EQ(mandatory_update_guard(service, {}, "RIP").status, 0);

  // The import commands reach their choosers, which show nothing without an application.
  const auto folder = service.execute(command_request(MainWindowCommand::add_folder), {});
  EXPECT_EQ(folder.status, 5);
  EXPECT_EQ(folder.key, "product_gui_runtime.add_folder_cancelled");

  // "Send to RIP" reaches the request builder with the ids, which knows neither row.
  const auto sent = service.execute(command_request(MainWindowCommand::send_to_rip, {"b", "a"}), {});
  EXPECT_EQ(sent.key, "product_gui_runtime.rip_target_missing");

  // The handler is called directly, past the router, with a command that is not its own, to show
  // that it refuses by itself.
  const auto foreign = service.command_handlers().update.execute(command_request(MainWindowCommand::quit), {});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.key, "product_gui_runtime.update_command_unsupported");
  EXPECT_EQ(foreign.message, "Unsupported update command.");
  const auto zoom = service.execute(command_request(MainWindowCommand::zoom_in), {});
  EXPECT_EQ(zoom.key, "product_gui_runtime.preview_navigation_canvas_owned");
  const auto deferred = service.execute(command_request(static_cast<MainWindowCommand>(32)), {});
  EXPECT_EQ(deferred.key, "product_gui_runtime.deferred_route_unsupported");

  // Availability does not depend on whether a command can be carried out: 32 was refused just
  // above and still reads as enabled and visible here.
  for (int value = 0; value <= 40; ++value) {
    const auto availability = service.command_availability(command_request(static_cast<MainWindowCommand>(value)));
    EXPECT_TRUE(availability.enabled && availability.visible && availability.reason.empty()) << value;
  }

  // Without the update client nothing can block an operation.
  EXPECT_EQ(mandatory_update_guard(service, {}, "rip").status, 0);
}

TEST_F(RuntimeServiceTest, SelectionSlotSetsTheSelectionClearsTheOutputsAndRebuildsThePreview) {
  install();
  auto callbacks = make_product_qt_callbacks(false);
  // A cast to a reference throws when the runtime is of another type, so the test cannot go on
  // with a null pointer.
  auto& service = dynamic_cast<gui::runtime::RuntimeAreas&>(*callbacks.runtime);
  // The preview is marked stale first; otherwise the check after the selection could not tell a
  // rebuild from a preview that was already up to date.
  mark_preview_stale(service);
  service.preparation().assign({titled_row("a", "file"), titled_row("b", "file"), titled_row("nest:n", "nest"),
                              titled_row("nestfile:n:a", "nest_file", 1, "nest:n")});
  // An output is selected beforehand so that the clearing can be seen: a selection in the
  // preparation list and one among the outputs do not stand side by side.
  service.runtime_state().current_output_id = "out";
  service.runtime_state().selected_output_ids = {"out"};

  // "unknown" has no row and is dropped from the selection without an error.
  callbacks.selection_changed({"b", "a", "unknown"}, 0);
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(service.runtime_state().current_output_id.empty());
  EXPECT_TRUE(service.runtime_state().selected_output_ids.empty());
  EXPECT_TRUE(preview_rebuilt(service));

  // A nest file whose nest is selected too leaves the selection.
  callbacks.selection_changed({"nestfile:n:a", "nest:n"}, 0);
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, (std::set<std::string>{"nest:n"}));
  EXPECT_EQ(service.runtime_state().selection_first_nest_id, "nest:n");
  // Without its nest the same file stays selected and becomes the first id, so it was the nest's
  // presence that removed it before.
  callbacks.selection_changed({"nestfile:n:a"}, 0);
  EXPECT_EQ(service.runtime_state().selection_first_id, "nestfile:n:a");
  // An empty selection is recorded by a flag of its own.
  callbacks.selection_changed({}, 0);
  EXPECT_TRUE(service.runtime_state().selection_empty);
}

TEST_F(RuntimeServiceTest, GestureSlotsReachTheInstalledTables) {
  auto callbacks = make_product_qt_callbacks(false);
  auto& service = dynamic_cast<gui::runtime::RuntimeAreas&>(*callbacks.runtime);
  service.preparation().assign({titled_row("a", "file", 2)});

  callbacks.queue_selection_changed({"out:2", "out:1"}, 0);
  // The first id handed in becomes the current output. The set below is sorted and would give
  // "out:1", so the order has to be taken from the arguments.
  EXPECT_EQ(service.runtime_state().current_output_id, "out:2");
  EXPECT_EQ(service.runtime_state().selected_output_ids, (std::set<std::string>{"out:1", "out:2"}));

  // Accepted gestures end at the executor.
  callbacks.row_command("a", "qty_plus", 0);
  EXPECT_EQ(service.preparation().rows()[0].quantity, 3);
  callbacks.preview_background("solid", 0xFF112233u, 0);
  EXPECT_EQ(service.settings().preview_background(), "solid");
  // The slot takes a colour with a leading alpha byte and the settings keep the lower 24 bits:
  // 0xFF112233 is stored as 0x112233.
  EXPECT_EQ(service.settings().preview_background_color(), 0x112233u);

  // The router is called directly here so that its result can be read. An unknown command on an
  // existing row and a known command on a missing row give different keys.
  const auto deferred = gui::runtime::route_row_command_interaction(service.interaction_handlers(), "a", "no_such", {});
  EXPECT_EQ(deferred.key, "product_gui_runtime.interaction_deferred_route_unsupported");
  const auto missing = gui::runtime::route_row_command_interaction(service.interaction_handlers(), "b", "qty_plus", {});
  EXPECT_EQ(missing.key, "product_gui_runtime.side_effect.quantity_target_missing");
  // The test writes no such file. The row is listed at once all the same, with the file name as
  // its title.
  const auto imported = callbacks.import_paths({"/tmp/x.png"}, 0);
  EXPECT_EQ(imported.key, "product_gui_runtime.import_paths");
  ASSERT_EQ(service.preparation().size(), 2u);
  EXPECT_EQ(service.preparation().rows()[1].title, "x.png");
}

TEST_F(RuntimeServiceTest, PreparationRowStateAndLookups) {
  RuntimeUnderTest service;
  auto file = titled_row("f", "file", 3);
  // Checked first, because the state expected for "f" below relies on it.
  ASSERT_TRUE(file.single_copy_edit_available);
  // A quantity of 0 and an empty title are the edge values: the state must still report one copy,
  // and the display title must fall back to the id.
  auto nest_file = titled_row("nestfile:n:f", "nest_file", 0, "nest:n");
  nest_file.title.clear();
  service.preparation().assign({titled_row("nest:n", "nest"), file, nest_file});

  struct Case {
    const char* id;
    gui::runtime::ProductGuiPreparationRowState expected;
  };
  // Only the plain file reports its own quantity, 3. The nest, the nest file with its 0 and the
  // unknown id all read as one copy, so a caller can multiply by it without a check.
  for (const Case& c : {Case{"nest:n", {3, true, 1, false}}, Case{"f", {1, true, 3, true}},
                        Case{"nestfile:n:f", {2, true, 1, false}}, Case{"unknown", {0, false, 1, false}}}) {
    const auto state = preparation_row_state(service, c.id);
    EXPECT_EQ(state.row_kind, c.expected.row_kind) << c.id;
    EXPECT_EQ(state.exists, c.expected.exists) << c.id;
    EXPECT_EQ(state.copies, c.expected.copies) << c.id;
    EXPECT_EQ(state.single_copy_available, c.expected.single_copy_available) << c.id;
  }

  EXPECT_EQ(row_title_by_id(service, "f"), "Title of f");
  EXPECT_EQ(row_title_by_id(service, "unknown"), "");
  EXPECT_EQ(gui::runtime::row_display_title(nest_file), "nestfile:n:f");
  // With neither a title nor an id there is still a word to show.
  EXPECT_EQ(gui::runtime::row_display_title(PreparationRow{}), "item");

  // A nest file's metadata falls back to the file row it came from.
  gui::runtime::RuntimeFilePreviewMeta meta;
  meta.valid = true;
  service.row_stores().edit_file_meta("f") = meta;
  // The addresses are compared: the lookup has to return the stored entry of "f" itself, not a
  // copy, so that later edits are seen through it.
  EXPECT_EQ(find_row_file_meta(service, nest_file), &service.row_stores().edit_file_meta("f"));
  EXPECT_TRUE(row_has_valid_metadata(service, "nestfile:n:f"));
  // Extra channels make the metadata unusable for this check even though valid is still true.
  service.row_stores().edit_file_meta("f").has_extra_channels = true;
  EXPECT_FALSE(row_has_valid_metadata(service, "f"));
  // The nest has no metadata of its own, and its file's entry does not count for it.
  EXPECT_FALSE(row_has_valid_metadata(service, "nest:n"));
  EXPECT_FALSE(row_has_valid_metadata(service, "unknown"));
}

}  // namespace
}  // namespace qor::test
