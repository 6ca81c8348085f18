/*
 * Pins the numbers behind the window's commands: the same index, 0 to 31, runs through a table of
 * names and a table of families, so a command inserted or moved in the enum shows up in both.
 * Numbers outside that range must still get an answer from either lookup. The last test covers the
 * command result builders and the defaults of an availability record.
 */
#include "gui/runtime/command_result.h"
#include "gui/runtime/command_router.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qor::gui::runtime::command_family_of;
using qor::gui::runtime::ProductGuiCommandFamily;
using qor::gui::runtime::product_gui_command_family_key;
using qor::qtui::main_window_command_name;
using qor::qtui::MainWindowCommand;

MainWindowCommand cmd(int value) { return static_cast<MainWindowCommand>(value); }

TEST(CommandNames, NamesOfEveryValueAndOutOfRange) {
  // The position is the command's number: 3 is send_to_rip, 29 is cancel_rip. Entry 28 is a number
  // inside the table whose own name is "unknown", the same text that numbers outside it get.
  const char* expected[] = {"add_files", "add_folder", "add_archive", "send_to_rip", "zoom_out", "zoom_in",
                            "zoom_fit", "draft_linearization", "linearization", "linearization_wizard",
                            "export_linearization", "import_linearization", "export_color_config",
                            "import_color_config", "offer_bundled_color_config", "nesting_settings",
                            "default_job_settings", "printer_settings", "image_processing", "filename_copies",
                            "sheet_annotations", "rip_performance", "hot_folder", "output",
                            "startup_update_check", "updates", "whats_new", "language", "unknown", "cancel_rip",
                            "quit", "about"};
  // The bound must match the array's length, since a larger one would read past its end.
  for (int i = 0; i < 32; ++i) EXPECT_STREQ(main_window_command_name(cmd(i)), expected[i]) << i;
  EXPECT_STREQ(main_window_command_name(cmd(32)), "unknown");
  EXPECT_STREQ(main_window_command_name(cmd(-1)), "unknown");
  EXPECT_STREQ(main_window_command_name(cmd(1 << 30)), "unknown");
}

TEST(CommandFamilies, EveryCommandHasItsFamily) {
  using F = ProductGuiCommandFamily;
  // Indexed like the names above, but a name alone does not give the family: 23, output, belongs
  // to settings, and 10, export_linearization, goes to color_config although 7 to 9 are
  // preparation_setup.
  const F expected[] = {F::file_import,        F::file_import,        F::file_import,       F::rip_output,
                        F::preview_navigation, F::preview_navigation, F::preview_navigation, F::preparation_setup,
                        F::preparation_setup,  F::preparation_setup,  F::color_config,      F::color_config,
                        F::color_config,       F::color_config,       F::color_config,      F::settings,
                        F::settings,           F::settings,           F::settings,          F::settings,
                        F::settings,           F::settings,           F::settings,          F::settings,
                        F::update,             F::update,             F::app_menu,          F::app_menu,
                        F::legacy_deferred,    F::rip_output,         F::close_quit,        F::app_menu};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(command_family_of(cmd(i)), expected[i]) << i;
  EXPECT_EQ(command_family_of(cmd(-1)), F::legacy_deferred);
  EXPECT_EQ(command_family_of(cmd(32)), F::legacy_deferred);
  EXPECT_STREQ(product_gui_command_family_key(F::update), "update");
  // Numbers without a key of their own get this text, not a null pointer.
  EXPECT_STREQ(product_gui_command_family_key(static_cast<F>(12)), "legacy_deferred");
  EXPECT_STREQ(product_gui_command_family_key(static_cast<F>(-2)), "legacy_deferred");
}

TEST(CommandResults, BuildersTakeTheMessageFirstAndKeepBothTexts) {
  // Both parameters accept plain text, so swapped arguments would still compile; different texts
  // for message and key make a swap fail here.
  const auto unhandled = qor::qtui::make_unhandled_command_result("the message", "product_gui_runtime.k1");
  const auto failed = qor::qtui::make_failed_command_result("m2", "product_gui_runtime.k2");
  const auto cancelled = qor::qtui::make_cancelled_command_result("", "");
  EXPECT_EQ(unhandled.status, 1);
  EXPECT_EQ(unhandled.key, "product_gui_runtime.k1");
  EXPECT_EQ(unhandled.message, "the message");
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.k2");
  EXPECT_EQ(failed.message, "m2");
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_TRUE(cancelled.key.empty() && cancelled.message.empty());

  const qor::qtui::CommandAvailability availability;
  EXPECT_TRUE(availability.enabled && availability.visible && availability.reason.empty());
}

}  // namespace
