// zelvo_gui as an operator starts it: without a display it says so and fails;
// on an X server it shows the main window and keeps its place for the next
// start, and its Color menu opens the linearization wizard.
#include "apps_gui/gui_home.h"
#include "hotfolder/hotfolder_history.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

TEST(GuiProgram, WithoutADisplaySaysSoAndFails) {
  ChildProcess gui({build_program().string()},
                   {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
  const auto code = gui.wait_exit(10s);
  ASSERT_TRUE(code.has_value()) << "zelvo_gui did not end";
  EXPECT_EQ(*code, 2);
  EXPECT_EQ(gui.err(), "zelvo_gui: no display available\n");
}

// The main window once it stands at (x, y): the program places it right after
// mapping it, and on a loaded machine the first look can come before the move.
// The last window seen when `limit` passes.
std::optional<X11Window> wait_for_placed_window(const XvfbSession& x, ChildProcess& gui, int at_x, int at_y,
                                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<X11Window> window = x.wait_for_window("ZELVO v", 30s, gui);
  while (window && (window->x != at_x || window->y != at_y) && std::chrono::steady_clock::now() < deadline &&
         gui.running_after(50ms)) {
    window = x.wait_for_window("ZELVO v", 1s, gui);
  }
  return window;
}

TEST(GuiProgram, RunsTheMainWindowAndRestoresItsGeometryOnTheNextStart) {
  // The runtime's teardown writes the hot-folder history even when the hot
  // folder never ran, so the file shows that the runtime was built and went.
  std::filesystem::remove(hotfolder_history_path());
  const auto settings = private_temp_root() / "config" / "ZELVO" / "ZELVO.conf";
  std::filesystem::remove(settings);
  answer_color_config_offer(private_temp_root() / "config");
  // A first start fills the screen less its margins of 40 px a side.
  XvfbSession x("1600x1000x24");
  {
    auto gui = x.start({build_program().string()});
    auto window = wait_for_placed_window(x, *gui, 40, 40, 5s);
    ASSERT_TRUE(window.has_value()) << "no main window within 30 s; stderr: " << gui->err();
    EXPECT_EQ(window->width, 1520);
    EXPECT_EQ(window->height, 920);
    EXPECT_EQ(window->x, 40);
    EXPECT_EQ(window->y, 40);
    const RgbImage shot = x.grab_drawn(*window, 5s, *gui);
    save_png(shot, (private_temp_root() / "zelvo_gui_main_window.png").string());
    EXPECT_FALSE(is_single_colour(shot));
    EXPECT_GE(colour_fraction(shot, 0x14171c) + colour_fraction(shot, 0x171b20), 0.5);

    // The operator moves and sizes the window, then leaves through the menu.
    x.place(*window, 100, 60, 1300, 820);
    ASSERT_TRUE(exit_through_the_file_menu(x, *window, *gui)) << "zelvo_gui still runs after File > Exit";
    const auto code = gui->wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << gui->err();
  }
  EXPECT_TRUE(std::filesystem::exists(hotfolder_history_path()));
  ASSERT_TRUE(std::filesystem::exists(settings));

  auto gui = x.start({build_program().string()});
  auto window = wait_for_placed_window(x, *gui, 100, 60, 5s);
  ASSERT_TRUE(window.has_value()) << "no main window on the second start; stderr: " << gui->err();
  EXPECT_EQ(window->width, 1300);
  EXPECT_EQ(window->height, 820);
  EXPECT_EQ(window->x, 100);
  EXPECT_EQ(window->y, 60);
  ASSERT_TRUE(exit_through_the_file_menu(x, *window, *gui)) << "zelvo_gui still runs after File > Exit";
  const auto code = gui->wait_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << gui->err();
}

TEST(GuiProgram, TheColorMenuOpensTheLinearizationWizardAtItsFirstStep) {
  answer_color_config_offer(private_temp_root() / "config");
  XvfbSession x("1600x1000x24");
  auto gui = x.start({build_program().string()});
  auto window = x.wait_for_window("ZELVO v", 30s, *gui);
  ASSERT_TRUE(window.has_value()) << "no main window within 30 s; stderr: " << gui->err();
  (void)x.grab_drawn(*window, 5s, *gui);
  // Color > Linearization Wizard... by its mnemonics; a loaded machine may map
  // the menu after the "w" arrived, so a try that opens nothing starts again.
  std::optional<X11Window> wizard;
  for (int attempt = 0; attempt < 5 && !wizard; ++attempt) {
    x.send_key(*window, "Escape");
    x.send_key(*window, "alt+c");
    x.send_key(*window, "w");
    wizard = x.wait_for_window("Linearization Wizard", 5s, *gui);
  }
  ASSERT_TRUE(wizard.has_value()) << "no wizard after Color > Linearization Wizard; stderr: " << gui->err();
  EXPECT_EQ(wizard->width, 960);
  EXPECT_EQ(wizard->height, 340);
  // The wizard's frame can reach the screen before its step buttons take
  // their checked style: look again until the first one shows, for a while.
  RgbImage shot = x.grab_drawn(*wizard, 5s, *gui);
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       colour_fraction(shot, 0x3f7fd6) <= 0.01 && std::chrono::steady_clock::now() < until;) {
    shot = x.grab_drawn(*wizard, 5s, *gui);
  }
  save_png(shot, (private_temp_root() / "zelvo_gui_linearization_wizard.png").string());
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_GE(colour_fraction(shot, 0x14171c) + colour_fraction(shot, 0x171b20), 0.3);  // the dark window
  EXPECT_GT(colour_fraction(shot, 0x3f7fd6), 0.01);  // the checked first step button

  // Escape closes the wizard; the main window takes the keys again.
  x.send_key(*wizard, "Escape");
  ASSERT_TRUE(window_gone(x, *gui, "Linearization Wizard", 10s)) << "the wizard stays open after Escape";
  ASSERT_TRUE(exit_through_the_file_menu(x, *window, *gui)) << "zelvo_gui still runs after File > Exit";
  const auto code = gui->wait_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << gui->err();
}

}  // namespace
}  // namespace qor::test
