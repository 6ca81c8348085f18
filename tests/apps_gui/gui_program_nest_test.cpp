// The real zelvo_gui on a private X server, in English and in French, with a
// folder of three designs as wide as a 4.00 in sheet (1200 px at 300 dpi,
// which a PNG stores as 11811 px/m: 4.000008 in) and one PNG cut short:
// File > Add folder... makes a vector nest that lays the three designs
// across the sheet unturned and leaves the damaged file out from its first
// layout on; its RIP prints the three and names the damaged file, which
// stays in the list as a card of its own.
#include "apps_gui/gui_home.h"
#include "apps_gui/window_pixels.h"
#include "imaging/png/png_io.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kWideDesignWidth = 1200;
constexpr std::uint32_t kWideDesignHeight = 300;

// A 1200 x 300 px band of one colour at 300 dpi.
std::string wide_design_bytes(const fs::path& path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgba(std::size_t{kWideDesignWidth} * kWideDesignHeight * 4, 255);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
  }
  std::string error;
  if (!write_png_file(path.string(), kWideDesignWidth, kWideDesignHeight, 300.0f, rgba, &error)) {
    throw std::runtime_error(error);
  }
  return read_text(path);
}

struct NestColour {
  const char* name;
  std::uint8_t r, g, b;
};
constexpr NestColour kNestColours[] = {{"red.png", 220, 40, 40}, {"green.png", 40, 200, 60}, {"blue.png", 40, 60, 220}};

bool near_colour(std::uint32_t rgb, const NestColour& c) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return std::abs(r - c.r) < 40 && std::abs(g - c.g) < 40 && std::abs(b - c.b) < 40;
}

// The saved list's rows, or none while the file is not there or not whole.
nlohmann::json saved_rows(const fs::path& session) {
  if (!fs::exists(session)) return nlohmann::json::array();
  const auto root = nlohmann::json::parse(read_text(session), nullptr, false);
  if (root.is_discarded() || !root.contains("rows") || !root["rows"].is_array()) return nlohmann::json::array();
  return root["rows"];
}

std::size_t rows_of_kind(const nlohmann::json& rows, const std::string& kind) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const nlohmann::json& row) {
    return row.value("kind", std::string()) == kind;
  }));
}

bool has_row(const nlohmann::json& rows, const std::string& kind, const std::string& title_part) {
  return std::any_of(rows.begin(), rows.end(), [&](const nlohmann::json& row) {
    return row.value("kind", std::string()) == kind &&
           row.value("title", std::string()).find(title_part) != std::string::npos;
  });
}

std::string log_line_with(const std::string& log, const std::string& a, const std::string& b) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return line;
  }
  return {};
}

std::vector<fs::path> print_files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".prt") found.push_back(entry.path());
  }
  return found;
}

class GuiProgramNest : public ::testing::TestWithParam<const char*> {};

TEST_P(GuiProgramNest, AFolderNestLeavesItsDamagedFileOutLaysFullWidthDesignsUnturnedAndKeepsTheLeftOutCard) {
  const std::string language = GetParam();
  const bool french = language == "fr";
  const GuiHome home;
  const fs::path folder = home.root() / "order";
  fs::create_directories(folder);
  for (const auto& c : kNestColours) (void)wide_design_bytes(folder / c.name, c.r, c.g, c.b);
  // A PNG cut in half behind a sound header.
  const std::string whole = wide_design_bytes(folder / "broken.png", 120, 120, 120);
  write_text(folder / "broken.png", whole.substr(0, whole.size() / 2));
  answer_color_config_offer(home.config());
  {
    ScopedEnv config("ZELVO_CONFIG_HOME", home.config().string().c_str());
    RipSettings settings;
    settings.ui_language = language;
    settings.sheet_width_in = 4.0f;
    settings.default_nesting_mode = "vector";
    ASSERT_TRUE(save_rip_settings(settings));
  }
  const fs::path session = home.config() / "ZELVO" / "workspace_session.json";

  XvfbSession x("1600x1000x24");
  EnvChanges env = home.environment_on(x);
  env.emplace_back("HOME", home.root().string());
  env.emplace_back("QOR_UI_LANG_DIR", (fs::path(ZELVO_GUI_PROGRAM).parent_path() / "lang").string());
  ChildProcess gui({build_program().string()}, env);
  const auto window = x.wait_for_window("ZELVO v", 60s, gui);
  ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << gui.err();
  (void)x.grab_drawn(*window, 10s, gui);

  // File > Add folder... (the menu's second entry), the folder typed into the chooser.
  const std::string chooser_title = french ? "Ajouter un dossier" : "Add folder";
  std::optional<X11Window> chooser;
  for (int attempt = 0; attempt < 5 && !chooser; ++attempt) {
    x.send_key(*window, "Escape");
    x.send_key(*window, "alt+f");
    if (!gui.running_after(300ms)) break;
    x.press_key("Down");
    x.press_key("Return");
    chooser = x.wait_for_window(chooser_title, 5s, gui);
  }
  ASSERT_TRUE(chooser.has_value()) << "no folder chooser; stderr: " << gui.err();
  x.type_text(*chooser, folder.string());
  x.send_key(*chooser, "Return");

  // The preview's single sheet shows the three bands across it, none turned;
  // the damaged file leaves no grey box behind.
  const int preview_left = window->width / 7 + 4, preview_right = window->width * 5 / 6;
  const auto bands = [&] {
    std::vector<PixelBox> boxes;
    const RgbImage shot = x.grab(*window);
    for (const auto& c : kNestColours) {
      const auto wanted = [&c](std::uint32_t rgb) { return near_colour(rgb, c); };
      boxes.push_back(pixels_box(shot, preview_left, 100, preview_right, window->height - 200, wanted));
    }
    return boxes;
  };
  const bool shown = wait_while_running(
      gui,
      [&] {
        const auto boxes = bands();
        return std::all_of(boxes.begin(), boxes.end(), [](const PixelBox& b) { return b.count >= 200; });
      },
      60s);
  save_png(x.grab(*window), (private_temp_root() / ("nest_imported_" + language + ".png")).string());
  ASSERT_TRUE(shown) << "the preview does not show the three designs; log:\n" << home.log_text();
  for (const PixelBox& box : bands()) {
    EXPECT_GT(box.width(), 2 * box.height()) << "a design as wide as the sheet was turned";
  }
  // One nest of four files.
  EXPECT_TRUE(wait_while_running(
      gui,
      [&] {
        const auto rows = saved_rows(session);
        return rows_of_kind(rows, "nest") == 1 && rows_of_kind(rows, "nest_file") == 4;
      },
      20s))
      << "the list was not saved as one nest of four files";

  // The nest is selected: the button at the tool strip's right end sends it to the RIP.
  x.click(*window, window->width - 87, 41);
  // It ends with a result line, or with the refusal of the whole nest.
  std::string ripped_line;
  std::string refused_line;
  (void)wait_while_running(
      gui,
      [&] {
        const std::string log = home.log_text();
        ripped_line = log_line_with(log, "RIP completed", "broken.png");
        refused_line = log_line_with(log, "Could not read", "broken.png");
        return !ripped_line.empty() || !refused_line.empty();
      },
      120s);
  ASSERT_EQ(refused_line, "");
  ASSERT_NE(ripped_line, "") << "no RIP result naming the damaged file; log:\n" << home.log_text();
  EXPECT_NE(ripped_line.find("1 design(s) left out: broken.png"), std::string::npos) << ripped_line;
  // One print file of one sheet, for the three designs that could print.
  EXPECT_EQ(print_files(folder).size(), 1u);

  // The nest left the list; the damaged file stays as a card of its own.
  EXPECT_TRUE(wait_while_running(
      gui,
      [&] {
        const auto rows = saved_rows(session);
        return rows_of_kind(rows, "nest") == 0 && has_row(rows, "file", "broken");
      },
      15s))
      << "the left-out file did not stay in the list; session:\n" << (fs::exists(session) ? read_text(session) : "");
  save_png(x.grab(*window), (private_temp_root() / ("nest_ripped_" + language + ".png")).string());
  ASSERT_TRUE(exit_through_the_file_menu(x, *window, gui, french ? "q" : "x"))
      << "zelvo_gui still runs after File > Exit";
}

INSTANTIATE_TEST_SUITE_P(Languages, GuiProgramNest, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace qor::test
