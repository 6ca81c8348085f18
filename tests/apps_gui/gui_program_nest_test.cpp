// The real zelvo_gui on a private X server, in English and in French, with a
// folder of three designs as wide as a 4.00 in sheet (1200 px at 300 dpi,
// which a PNG stores as 11811 px/m: 4.000008 in) and one PNG cut short:
// File > Add folder... makes a vector nest that lays the three designs
// across the sheet unturned and leaves the damaged file out from its first
// layout on; its RIP prints the three and names the damaged file, which
// stays in the list as a card of its own. A folder nest that needs more
// sheets than the preview shows counts every design as printing, and its
// RIP prints every one.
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
#include <utility>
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

// Whether the selected card's count reads "N files" with nothing after it
// before the first " | ": the first column of its second line that reaches
// below the text's baseline is the separator bar, as tall as the line, and
// not the "(" of "(N left out)" (no letter of "files" or "fichiers", nor a
// digit, goes below the baseline). The card is the blue box in the list.
bool card_count_has_no_left_out(const RgbImage& shot, const X11Window& window) {
  const auto blue = [](std::uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, b = rgb & 0xFF;
    return b > 100 && b > r + 50;
  };
  const PixelBox card = pixels_box(shot, 0, 50, window.width / 5, window.height / 2, blue);
  if (card.count < 1000) return false;
  const int left = card.left + 2, right = card.left + card.width() * 11 / 20;
  const int top = card.top + card.height() / 2, bottom = card.bottom;
  const auto ink = [&](int x, int y) {
    const std::uint32_t rgb = shot.pixels[static_cast<std::size_t>(y) * shot.width + x];
    return std::min({(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF}) > 110;
  };
  struct Column {
    int lowest = -1;
    int run = 0;
  };
  std::vector<Column> columns;
  std::vector<int> lowest_rows;
  for (int x = left; x < right; ++x) {
    Column c;
    for (int y = top, run = 0; y < bottom; ++y) {
      run = ink(x, y) ? run + 1 : 0;
      if (run > 0) c.lowest = y;
      c.run = std::max(c.run, run);
    }
    columns.push_back(c);
    if (c.lowest >= 0) lowest_rows.push_back(c.lowest);
  }
  if (lowest_rows.empty()) return false;
  // The baseline: the row most columns' ink ends on.
  std::sort(lowest_rows.begin(), lowest_rows.end());
  int baseline = lowest_rows.front(), best = 0;
  for (auto it = lowest_rows.begin(); it != lowest_rows.end();) {
    const auto end = std::upper_bound(it, lowest_rows.end(), *it);
    if (end - it > best) best = static_cast<int>(end - it), baseline = *it;
    it = end;
  }
  int tallest = 0;
  for (const Column& c : columns) tallest = std::max(tallest, c.run);
  for (const Column& c : columns) {
    if (c.lowest > baseline + 1) return c.run >= tallest - 1;
  }
  return false;
}

// The settings of the program's first start: the test's language, vector
// nests, the colour configuration offer answered.
bool save_nest_settings(const GuiHome& home, RipSettings settings, const std::string& language) {
  answer_color_config_offer(home.config());
  ScopedEnv config("ZELVO_CONFIG_HOME", home.config().string().c_str());
  settings.ui_language = language;
  settings.default_nesting_mode = "vector";
  return save_rip_settings(settings);
}

// The program's environment on the private X server, its language files beside it.
EnvChanges nest_program_environment(const GuiHome& home, const XvfbSession& x) {
  EnvChanges env = home.environment_on(x);
  env.emplace_back("HOME", home.root().string());
  env.emplace_back("QOR_UI_LANG_DIR", (fs::path(ZELVO_GUI_PROGRAM).parent_path() / "lang").string());
  return env;
}

// Presses the button at the tool strip's right end ("RIP 1 to Folder" for
// the selected nest) and waits for the log's result line or its refusal of
// the whole nest, each naming `name` when it is not empty.
std::pair<std::string, std::string> rip_the_selected_nest(const XvfbSession& x, const X11Window& window,
                                                          ChildProcess& gui, const GuiHome& home,
                                                          const std::string& name) {
  x.click(window, window.width - 87, 41);
  std::string ripped_line;
  std::string refused_line;
  (void)wait_while_running(
      gui,
      [&] {
        const std::string log = home.log_text();
        ripped_line = log_line_with(log, "RIP completed", name);
        refused_line = log_line_with(log, "Could not read", name);
        return !ripped_line.empty() || !refused_line.empty();
      },
      120s);
  return {ripped_line, refused_line};
}

// The main window once drawn, the folder added through File > Add folder...
// (the menu's second entry) typed into the chooser; none when the window
// or the chooser never opened.
std::optional<X11Window> window_with_folder_added(const XvfbSession& x, ChildProcess& gui, bool french,
                                                  const fs::path& folder) {
  auto window = x.wait_for_window("ZELVO v", 60s, gui);
  if (!window) return std::nullopt;
  (void)x.grab_drawn(*window, 10s, gui);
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
  if (!chooser) return std::nullopt;
  x.type_text(*chooser, folder.string());
  x.send_key(*chooser, "Return");
  return window;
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
  RipSettings settings;
  settings.sheet_width_in = 4.0f;
  ASSERT_TRUE(save_nest_settings(home, settings, language));
  const fs::path session = home.config() / "ZELVO" / "workspace_session.json";

  XvfbSession x("1600x1000x24");
  ChildProcess gui({build_program().string()}, nest_program_environment(home, x));
  auto window = window_with_folder_added(x, gui, french, folder);
  ASSERT_TRUE(window.has_value()) << "no main window or no folder chooser; stderr: " << gui.err();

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
  const auto [ripped_line, refused_line] = rip_the_selected_nest(x, *window, gui, home, "broken.png");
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

// Ten 2 in designs of one copy on a 2.5 x 2.5 in sheet need ten sheets, more
// than the preview's eight: the nest counts all ten as printing and its RIP
// prints all ten, one sheet file each, leaving none out.
TEST_P(GuiProgramNest, AFolderNestPastThePreviewsSheetsPrintsEveryDesignItCounts) {
  constexpr int kDesigns = 10;
  constexpr std::uint32_t kSide = 600;  // 2 in at 300 dpi
  const std::string language = GetParam();
  const bool french = language == "fr";
  const GuiHome home;
  const fs::path folder = home.root() / "order";
  fs::create_directories(folder);
  constexpr NestColour kSquare{"", 230, 140, 30};
  {
    std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = kSquare.r;
      rgba[i + 1] = kSquare.g;
      rgba[i + 2] = kSquare.b;
    }
    for (int i = 0; i < kDesigns; ++i) {
      std::string error;
      const fs::path path = folder / ("d" + std::to_string(i) + ".png");
      ASSERT_TRUE(write_png_file(path.string(), kSide, kSide, 300.0f, rgba, &error)) << error;
    }
  }
  RipSettings settings;
  settings.sheet_width_in = 2.5f;
  settings.max_length_in = 2.5f;
  settings.nesting_gap_in = 0.1f;
  ASSERT_TRUE(save_nest_settings(home, settings, language));
  const fs::path session = home.config() / "ZELVO" / "workspace_session.json";

  XvfbSession x("1600x1000x24");
  ChildProcess gui({build_program().string()}, nest_program_environment(home, x));
  auto window = window_with_folder_added(x, gui, french, folder);
  ASSERT_TRUE(window.has_value()) << "no main window or no folder chooser; stderr: " << gui.err();

  // One nest of all ten, its preview showing the squares.
  EXPECT_TRUE(wait_while_running(
      gui,
      [&] {
        const auto rows = saved_rows(session);
        return rows_of_kind(rows, "nest") == 1 && rows_of_kind(rows, "nest_file") == kDesigns;
      },
      30s))
      << "the list was not saved as one nest of ten files; session:\n"
      << (fs::exists(session) ? read_text(session) : "");
  const auto square = [&](std::uint32_t rgb) { return near_colour(rgb, kSquare); };
  const bool shown = wait_while_running(
      gui,
      [&] {
        const RgbImage shot = x.grab(*window);
        return pixels_box(shot, window->width / 7 + 4, 100, window->width * 5 / 6, window->height - 200, square)
                   .count >= 200;
      },
      60s);
  // The card counts all ten as printing.
  const bool counted = wait_while_running(gui, [&] { return card_count_has_no_left_out(x.grab(*window), *window); }, 10s);
  save_png(x.grab(*window), (private_temp_root() / ("nest_many_sheets_" + language + ".png")).string());
  ASSERT_TRUE(shown) << "the preview shows no design; log:\n" << home.log_text();
  EXPECT_TRUE(counted) << "the nest's card counts designs as left out";

  const auto [ripped_line, refused_line] = rip_the_selected_nest(x, *window, gui, home, "");
  ASSERT_EQ(refused_line, "");
  ASSERT_NE(ripped_line, "") << "no RIP result; log:\n" << home.log_text();
  EXPECT_EQ(ripped_line.find("left out"), std::string::npos) << ripped_line;
  // One sheet file per design: <nest>_S1.prt ... <nest>_S10.prt.
  std::vector<std::string> names;
  for (const fs::path& file : print_files(home.root())) names.push_back(file.filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), std::size_t{kDesigns}) << ::testing::PrintToString(names);
  const std::string stem = names.front().substr(0, names.front().rfind("_S"));
  for (int i = 1; i <= kDesigns; ++i) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), stem + "_S" + std::to_string(i) + ".prt"))
        << "no sheet " << i << " in " << ::testing::PrintToString(names);
  }

  // Every design printed: the nest leaves the list and no design stays behind.
  EXPECT_TRUE(wait_while_running(
      gui,
      [&] {
        const auto rows = saved_rows(session);
        return rows_of_kind(rows, "nest") == 0 && rows_of_kind(rows, "file") == 0;
      },
      15s))
      << "a design stayed in the list; session:\n" << (fs::exists(session) ? read_text(session) : "");
  save_png(x.grab(*window), (private_temp_root() / ("nest_many_sheets_ripped_" + language + ".png")).string());
  ASSERT_TRUE(exit_through_the_file_menu(x, *window, gui, french ? "q" : "x"))
      << "zelvo_gui still runs after File > Exit";
}

INSTANTIATE_TEST_SUITE_P(Languages, GuiProgramNest, ::testing::Values("en", "fr"));

}  // namespace
}  // namespace qor::test
