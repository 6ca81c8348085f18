// The operator's road through the real zelvo_gui on a private X server, by
// keys and clicks: a design added through File > Add image files..., its
// card put into a new nest from the card's menu, the nest sent to the RIP,
// then File > Exit. The program's log then names no operation that is
// missing from this build.
#include "apps_gui/gui_home.h"
#include "imaging/png/png_io.h"
#include "support/child_process.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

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

// A 1.5 inch square at 300 dpi: a red field inside a clear border.
void write_road_design(const fs::path& path) {
  constexpr std::uint32_t side = 450;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4, 0);
  for (std::uint32_t y = 30; y < side - 30; ++y) {
    for (std::uint32_t x = 30; x < side - 30; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * side + x) * 4];
      p[0] = 220;
      p[1] = 40;
      p[2] = 40;
      p[3] = 255;
    }
  }
  std::string error;
  if (!write_png_file(path.string(), side, side, 300.0f, rgba, &error)) throw std::runtime_error(error);
}

struct RoadSpot {
  int x = 0;
  int y = 0;
};

struct RoadArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The middle of the pixels inside the area that `wanted` takes; nullopt when
// there are fewer than `min_pixels` of them.
template <typename Wanted>
std::optional<RoadSpot> road_spot(const RgbImage& shot, const RoadArea& area, Wanted wanted, int min_pixels = 150) {
  long long sx = 0, sy = 0, n = 0;
  for (int y = std::max(0, area.top); y < std::min(shot.height, area.bottom); ++y) {
    for (int x = std::max(0, area.left); x < std::min(shot.width, area.right); ++x) {
      if (!wanted(shot.pixels[static_cast<std::size_t>(y) * shot.width + x])) continue;
      sx += x;
      sy += y;
      ++n;
    }
  }
  if (n < min_pixels) return std::nullopt;
  return RoadSpot{static_cast<int>(sx / n), static_cast<int>(sy / n)};
}

// Such a spot on the window, looked for until `limit` passes.
template <typename Wanted>
std::optional<RoadSpot> road_wait_for_spot(const XvfbSession& x, const X11Window& window, ChildProcess& gui,
                                           const RoadArea& area, Wanted wanted, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto spot = road_spot(x.grab(window), area, wanted)) return spot;
    if (std::chrono::steady_clock::now() >= deadline || !gui.running_after(100ms)) return std::nullopt;
  }
}

// The design's red, as the list's thumbnail and the preview show it.
bool road_red(std::uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) > 170 && ((rgb >> 8) & 0xFF) < 90 && (rgb & 0xFF) < 90;
}

// The middle of the tool strip under the menu bar, where the action button stands.
constexpr int kRipButtonY = 41;

TEST(GuiProgramRoad, ImportNestAndRipLeaveNoLineOfAMissingOperationInTheLog) {
  const GuiHome home;
  const fs::path designs = home.root() / "designs";
  fs::create_directories(designs);
  const fs::path design = designs / "badge.png";
  write_road_design(design);
  // The first-launch colour offer has been answered: nothing stands in the road.
  answer_color_config_offer(home.config());

  XvfbSession x("1600x1000x24");
  EnvChanges env = home.environment_on(x);
  env.emplace_back("HOME", home.root().string());
  ChildProcess gui({build_program().string()}, env);
  auto window = x.wait_for_window("ZELVO v", 60s, gui);
  ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << gui.err();
  (void)x.grab_drawn(*window, 10s, gui);
  // The preparation list is the left pane, the preview the middle one.
  const RoadArea list{0, 76, window->width / 7, window->height - 180};
  const RoadArea preview{window->width / 7 + 4, 100, window->width * 5 / 6, window->height - 200};

  // File > Add image files..., the design's path typed into the chooser.
  const auto chooser = open_add_files_chooser(x, *window, gui, "Add image or archive files");
  ASSERT_TRUE(chooser.has_value()) << "no file chooser; stderr: " << gui.err();
  x.type_text(*chooser, design.string());
  x.send_key(*chooser, "Return");

  // The import selects the design's card, and the preview shows its single sheet.
  const auto thumb = road_wait_for_spot(x, *window, gui, list, road_red, 60s);
  ASSERT_TRUE(thumb.has_value()) << "no card after the import; log:\n" << home.log_text();
  ASSERT_TRUE(road_wait_for_spot(x, *window, gui, preview, road_red, 30s).has_value())
      << "the preview does not show the design; log:\n" << home.log_text();
  save_png(x.grab(*window), (home.root() / "road_imported.png").string());

  // The card's menu: job settings, edit size, then "Add to new nest". The nest
  // row comes first, with the design's card under it.
  const auto below_nest = [&](const RgbImage& shot) {
    const auto card = road_spot(shot, list, road_red);
    return card.has_value() && card->y > thumb->y + 30;
  };
  bool nested = false;
  for (int attempt = 0; attempt < 3 && !nested; ++attempt) {
    x.send_key(*window, "Escape");
    x.click(*window, thumb->x, thumb->y, 3);
    if (!gui.running_after(500ms)) break;
    for (const char* key : {"Down", "Down", "Down", "Return"}) x.press_key(key);
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         !nested && std::chrono::steady_clock::now() < until && gui.running_after(100ms);) {
      nested = below_nest(x.grab(*window));
    }
  }
  ASSERT_TRUE(nested) << "the design was not put into a nest; log:\n" << home.log_text();
  save_png(x.grab(*window), (home.root() / "road_nested.png").string());

  // The new nest is selected: the button at the tool strip's right end sends it to the RIP.
  x.click(*window, window->width - 87, kRipButtonY);
  // The print file lands beside the design (the log file is written out later).
  const auto printed = [&] {
    for (const auto& entry : fs::directory_iterator(designs)) {
      if (entry.path().extension() == ".prt") return true;
    }
    return false;
  };
  bool ripped = printed();
  for (const auto until = std::chrono::steady_clock::now() + 180s;
       !ripped && std::chrono::steady_clock::now() < until && gui.running_after(200ms);) {
    ripped = printed();
  }
  save_png(x.grab(*window), (home.root() / "road_ripped.png").string());
  ASSERT_TRUE(ripped) << "no print file beside the design; stderr: " << gui.err();

  ASSERT_TRUE(exit_through_the_file_menu(x, *window, gui)) << "zelvo_gui still runs after File > Exit";
  const auto code = gui.wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << gui.err();
  const std::string log = home.log_text();
  EXPECT_NE(log.find("StreamRip: complete."), std::string::npos) << log;
  EXPECT_EQ(log.find("was not installed by the program"), std::string::npos) << log;
  EXPECT_EQ(gui.err().find("was not installed by the program"), std::string::npos) << gui.err();
}

}  // namespace
}  // namespace qor::test
