// Chinese on a desktop: the real main window opened in Chinese on a private
// X server draws its texts with a font that has the characters (the package
// fonts-wqy-microhei of the set-up), not as boxes. Its picture is kept under
// the build folder.

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProbeRun {
  std::vector<std::string> samples;
  std::string window;
};

// Runs the probe on its own X server with `env_more` added; the picture goes to `picture`.
ProbeRun run_cjk_probe(const fs::path& picture, const EnvChanges& env_more) {
  const fs::path program(ZELVO_CJK_WINDOW_PROBE);
  // The language files as the build ships them beside the programs.
  const fs::path lang = program.parent_path() / "lang";
  EXPECT_TRUE(fs::is_regular_file(lang / "zh.json")) << lang;
  fs::remove(picture);
  XvfbSession x("1600x1000x24");
  EnvChanges env = x.environment();
  env.emplace_back("QT_QPA_PLATFORM", "xcb");
  env.emplace_back("HOME", make_temp_dir("cjk_home").string());
  env.insert(env.end(), env_more.begin(), env_more.end());
  ChildProcess probe({program.string(), lang.string(), picture.string()}, env);
  const auto code = probe.wait_exit(60s);
  ProbeRun run;
  EXPECT_TRUE(code.has_value()) << "the probe did not end";
  if (!code.has_value()) return run;
  EXPECT_EQ(*code, 0) << probe.err();
  std::istringstream lines(probe.out());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("sample=", 0) == 0) run.samples.push_back(line);
    if (line.rfind("window=", 0) == 0) run.window = line;
  }
  EXPECT_EQ(run.samples.size(), 3u) << probe.out();
  return run;
}

TEST(ChineseOnX11, TheMainWindowDrawsChineseGlyphsNotBoxes) {
  const fs::path shots = fs::path(ZELVO_BINARY_DIR) / "screenshots" / "languages";
  fs::create_directories(shots);
  const fs::path picture = shots / "main_window_zh_xvfb.png";
  const ProbeRun run = run_cjk_probe(picture, {});
  for (const std::string& line : run.samples) {
    EXPECT_EQ(line.find(" families= "), std::string::npos) << "no font for Chinese: " << line;
    EXPECT_NE(line.find(" unlike_missing=1"), std::string::npos) << line;
    EXPECT_NE(line.find(" distinct=1"), std::string::npos) << line;
  }
  EXPECT_EQ(run.window.rfind("window=1240x800 saved=1 colours=", 0), 0u) << run.window;
  if (!run.window.empty()) {
    EXPECT_GE(std::stoi(run.window.substr(run.window.rfind('=') + 1)), 8) << "not drawn: " << run.window;
  }
  EXPECT_TRUE(fs::is_regular_file(picture));
}

// The same window on a machine with Latin fonts only: the checks above see
// the boxes Qt draws then.
TEST(ChineseOnX11, WithoutAChineseFontTheChecksSeeBoxes) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
  if (!fs::is_directory(dejavu)) GTEST_SKIP() << "no " << dejavu;
  const fs::path dir = make_temp_dir("latin_fonts");
  {
    std::ofstream conf(dir / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dejavu.string() << "</dir><cachedir>"
         << (dir / "cache").string() << "</cachedir></fontconfig>\n";
  }
  const ProbeRun run = run_cjk_probe(dir / "boxes.png", {{"FONTCONFIG_FILE", (dir / "fonts.conf").string()}});
  for (const std::string& line : run.samples) {
    EXPECT_NE(line.find(" families= "), std::string::npos) << line;
    EXPECT_NE(line.find(" unlike_missing=0"), std::string::npos) << line;
    EXPECT_NE(line.find(" distinct=0"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qor::test
