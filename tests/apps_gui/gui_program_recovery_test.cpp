// The real zelvo_gui on a private X server, in English and in French: a
// design added through File > Add image files... is back after the program
// was killed (SIGKILL, no close) a few seconds later; and hot-folder files
// held since the journal was lost are shown lastingly in the status bar,
// whose note opens the Hot Folder dialog with its maintenance button, while
// the per-file lines go to the log file only.
#include "apps_gui/gui_home.h"
#include "apps_gui/window_pixels.h"
#include "hotfolder/hotfolder_settings.h"
#include "imaging/png/png_io.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 1.5 inch square at 300 dpi of one colour.
void write_recovery_design(const fs::path& path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  constexpr std::uint32_t side = 450;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4, 255);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
  }
  std::string error;
  if (!write_png_file(path.string(), side, side, 300.0f, rgba, &error)) throw std::runtime_error(error);
}

// The settings an operator saved: the language, nothing else changed.
void save_language(const GuiHome& home, const std::string& language) {
  ScopedEnv config("ZELVO_CONFIG_HOME", home.config().string().c_str());
  RipSettings settings;
  settings.ui_language = language;
  if (!save_rip_settings(settings)) throw std::runtime_error("cannot save settings.json");
}

// Waits until `wanted` takes at least `min_pixels` pixels of the area.
template <typename Wanted>
std::optional<PixelBox> wait_for_pixels(const XvfbSession& x, const X11Window& window, ChildProcess& gui, int top,
                                   int bottom, int right_limit, Wanted wanted, int min_pixels,
                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const PixelBox box = pixels_box(x.grab(window), 0, top, right_limit, bottom, wanted);
    if (box.count >= min_pixels) return box;
    if (std::chrono::steady_clock::now() >= deadline || !gui.running_after(100ms)) return std::nullopt;
  }
}

bool recovery_red(std::uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) > 170 && ((rgb >> 8) & 0xFF) < 90 && (rgb & 0xFF) < 90;
}
// The held files' note: orange text (#f0a040, anti-aliased).
bool recovery_orange(std::uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r > 180 && g > 110 && g < 190 && b < 100 && r - b > 120;
}

// The program's folders below the home, and the language files it ships
// (the test processes point the program at an empty folder of their own).
EnvChanges recovery_environment(const GuiHome& home, const XvfbSession& x) {
  EnvChanges env = home.environment_on(x);
  env.emplace_back("HOME", home.root().string());
  env.emplace_back("QOR_UI_LANG_DIR", (fs::path(ZELVO_GUI_PROGRAM).parent_path() / "lang").string());
  return env;
}

class GuiProgramRecovery : public ::testing::TestWithParam<const char*> {};

TEST_P(GuiProgramRecovery, ADesignAddedSecondsBeforeAKillIsBackAfterTheRestart) {
  const std::string language = GetParam();
  const GuiHome home;
  const fs::path design = home.root() / "designs" / "badge.png";
  fs::create_directories(design.parent_path());
  write_recovery_design(design, 220, 40, 40);
  answer_color_config_offer(home.config());
  save_language(home, language);
  const fs::path session = home.config() / "ZELVO" / "workspace_session.json";

  XvfbSession x("1600x1000x24");
  EnvChanges env = recovery_environment(home, x);
  const int list_right = 1600 / 7;
  {
    ChildProcess gui({build_program().string()}, env);
    auto window = x.wait_for_window("ZELVO v", 60s, gui);
    ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << gui.err();
    (void)x.grab_drawn(*window, 10s, gui);
    const auto chooser =
        open_add_files_chooser(x, *window, gui, language == "fr" ? "Ajouter des images" : "Add image or archive files");
    ASSERT_TRUE(chooser.has_value()) << "no file chooser; stderr: " << gui.err();
    x.type_text(*chooser, design.string());
    x.send_key(*chooser, "Return");
    ASSERT_TRUE(wait_for_pixels(x, *window, gui, 76, window->height - 180, list_right, recovery_red, 150, 60s))
        << "no card after the import; log:\n" << home.log_text();
    // Within seconds of the change the list is on disk, while the program runs.
    EXPECT_TRUE(wait_while_running(
        gui, [&] { return fs::exists(session) && read_text(session).find("badge.png") != std::string::npos; }, 15s))
        << "the list was not saved while the program ran";
    save_png(x.grab(*window), (private_temp_root() / ("recovery_before_kill_" + language + ".png")).string());
    ASSERT_EQ(::kill(gui.pid(), SIGKILL), 0);
    const auto code = gui.wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 128 + SIGKILL);
  }

  ChildProcess gui({build_program().string()}, env);
  auto window = x.wait_for_window("ZELVO v", 60s, gui);
  ASSERT_TRUE(window.has_value()) << "no main window after the kill; stderr: " << gui.err();
  EXPECT_TRUE(wait_for_pixels(x, *window, gui, 76, window->height - 180, list_right, recovery_red, 150, 30s))
      << "the card is gone after the kill; log:\n" << home.log_text();
  save_png(x.grab(*window), (private_temp_root() / ("recovery_after_restart_" + language + ".png")).string());
  EXPECT_NE(home.log_text().find("Workspace session restored (1 item(s))."), std::string::npos);
  ASSERT_TRUE(exit_through_the_file_menu(x, *window, gui, language == "fr" ? "q" : "x")) << "zelvo_gui still runs after File > Exit";
}

TEST_P(GuiProgramRecovery, HeldHotFolderFilesStayShownAndTheirNoteOpensTheHotFolderDialog) {
  const std::string language = GetParam();
  const GuiHome home;
  const fs::path watched = home.root() / "hot";
  fs::create_directories(watched);
  write_recovery_design(watched / "one.png", 40, 40, 220);
  write_recovery_design(watched / "two.png", 40, 220, 40);
  answer_color_config_offer(home.config());
  save_language(home, language);
  {
    ScopedEnv config("ZELVO_CONFIG_HOME", home.config().string().c_str());
    HotFolderSettings hot;
    hot.enabled = true;
    hot.folder_path = watched.string();
    hot.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
    hot.settle_seconds = 0;
    ASSERT_TRUE(save_hotfolder_settings(hot));
  }
  // The journal of processed files cut short: the files already there wait.
  write_text(home.config() / "ZELVO" / "hotfolder_state.json", "{\"processed_sources\": [");

  XvfbSession x("1600x1000x24");
  EnvChanges env = recovery_environment(home, x);
  ChildProcess gui({build_program().string()}, env);
  auto window = x.wait_for_window("ZELVO v", 60s, gui);
  ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << gui.err();
  (void)x.grab_drawn(*window, 10s, gui);
  // The note stands at the right of the status bar while the files are held.
  const auto note = wait_for_pixels(x, *window, gui, window->height - 32, window->height, window->width,
                                    recovery_orange, 40, 30s);
  ASSERT_TRUE(note.has_value()) << "no note of the held files; log:\n" << home.log_text();
  save_png(x.grab(*window), (private_temp_root() / ("held_note_" + language + ".png")).string());
  // The files were handed over and held; their names went to the log file.
  ASSERT_TRUE(wait_while_running(
      gui, [&] { return home.log_text().find("Hot Folder holds until released") != std::string::npos; }, 20s))
      << home.log_text();
  // Still there a while later: it does not scroll away.
  ASSERT_TRUE(gui.running_after(2s));
  EXPECT_TRUE(wait_for_pixels(x, *window, gui, window->height - 32, window->height, window->width, recovery_orange,
                              40, 1s)
                  .has_value());

  x.click(*window, (note->left + note->right) / 2, (note->top + note->bottom) / 2);
  // (xwininfo names a window whose title is outside Latin-1 in another
  // encoding, so the other language is French.)
  const std::string dialog_title = language == "fr" ? "dossier surveill" : "Hot Folder Settings";
  auto dialog = x.wait_for_window(dialog_title, 10s, gui);
  ASSERT_TRUE(dialog.has_value()) << "the note did not open the Hot Folder dialog";
  save_png(x.grab_drawn(*dialog, 5s, gui), (private_temp_root() / ("held_dialog_" + language + ".png")).string());
  x.send_key(*dialog, "Escape");
  ASSERT_TRUE(window_gone(x, gui, dialog_title, 10s));
  ASSERT_TRUE(exit_through_the_file_menu(x, *window, gui, language == "fr" ? "q" : "x")) << "zelvo_gui still runs after File > Exit";
}

INSTANTIATE_TEST_SUITE_P(Languages, GuiProgramRecovery, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace qor::test
