// zelvo_gui before its main window exists: it says so and never exits as if
// it had worked.
#include "hotfolder/hotfolder_history.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

TEST(GuiProgram, WithoutADisplaySaysSoAndFails) {
  ChildProcess gui({ZELVO_GUI_PROGRAM},
                   {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
  const auto code = gui.wait_exit(10s);
  ASSERT_TRUE(code.has_value()) << "zelvo_gui did not end";
  EXPECT_EQ(*code, 2);
  EXPECT_EQ(gui.err(), "zelvo_gui: no display available\n");
}

TEST(GuiProgram, ShowsTheDarkNotBuiltYetBoxAndEndsWithEscape) {
  // The runtime's teardown writes the hot-folder history even when the hot
  // folder never ran, so the file shows that the runtime was built and went.
  std::filesystem::remove(hotfolder_history_path());
  XvfbSession x;
  auto gui = x.start({ZELVO_GUI_PROGRAM});
  const auto window = x.wait_for_window("ZELVO", 10s, *gui);
  ASSERT_TRUE(window.has_value()) << "no ZELVO window within 10 s; stderr: " << gui->err();

  const RgbImage shot = x.grab_drawn(*window, 5s, *gui);
  save_png(shot, (private_temp_root() / "zelvo_gui_interim.png").string());
  EXPECT_EQ(shot.width, window->width);
  EXPECT_EQ(shot.height, window->height);
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_GE(colour_fraction(shot, 0x14171c), 0.2);

  x.send_key(*window, "Escape");
  const auto code = gui->wait_exit(5s);
  ASSERT_TRUE(code.has_value()) << "zelvo_gui still runs 5 s after Escape";
  EXPECT_EQ(*code, 2) << gui->err();
  EXPECT_TRUE(std::filesystem::exists(hotfolder_history_path())) << gui->err();
}

}  // namespace
}  // namespace qor::test
