// This build installed as an operator installs it (`cmake --install <build>
// --prefix <dir>`, once for the whole program), the layout that leaves, and
// the installed programs run from the prefix: the GUI starts as an installed
// copy, offers the shipped colour configurations on its first start and
// imports the chosen one; the command-line programs find their masks beside
// themselves.
#include "apps_gui/gui_home.h"
#include "color/color_config_package.h"
#include "core/build_info.h"
#include "gui/runtime/builtin_color_configs.h"
#include "gui/runtime/update/release_notes.h"
#include "support/child_process.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kPrograms = {"zelvo_gui", "zelvo_nest_bench", "zelvo_updater",
                                            "zelvo_validate_print_file"};

class InstalledProgram : public ::testing::Test {
 protected:
  // One installation for every case: it copies the whole program.
  static void SetUpTestSuite() {
    prefix_ = new fs::path(make_temp_dir("prefix") / "opt" / "zelvo");
    install_ = new ToolResult(run_tool({ZELVO_CMAKE_COMMAND, "--install", ZELVO_BUILD_DIR, "--prefix", prefix_->string()},
                                       {}, std::chrono::minutes(5)));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*prefix_, ignored);
    delete prefix_;
    delete install_;
    prefix_ = nullptr;
    install_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(install_->exit_code, 0) << install_->out << install_->err;
  }

  static const fs::path& prefix() { return *prefix_; }
  static fs::path program_dir() { return *prefix_ / "lib" / "zelvo"; }

 private:
  static fs::path* prefix_;
  static ToolResult* install_;
};

fs::path* InstalledProgram::prefix_ = nullptr;
ToolResult* InstalledProgram::install_ = nullptr;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string desktop_value(const std::string& entry, const std::string& key) {
  const std::string head = "\n" + key + "=";
  const auto at = entry.find(head);
  if (at == std::string::npos) return {};
  const auto start = at + head.size();
  return entry.substr(start, entry.find('\n', start) - start);
}

TEST_F(InstalledProgram, LaysOutTheProgramFolderTheLinksAndTheMenuEntry) {
  const fs::path dir = program_dir();
  const fs::path build_bin = fs::path(ZELVO_BUILD_DIR) / "bin";
  for (const std::string& program : kPrograms) [&] {
    const fs::path file = dir / program;
    ASSERT_TRUE(fs::is_regular_file(file)) << program;
    EXPECT_EQ(::access(file.c_str(), X_OK), 0) << program;
    const fs::path link = prefix() / "bin" / program;
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::canonical(link), fs::canonical(file)) << link;
  }();
  for (const char* library : {"libzelvo_gui_app.so", "libpdfium.so"}) {
    EXPECT_TRUE(fs::is_regular_file(dir / library)) << library;
  }
  // What the program looks up beside itself, as the build made it.
  EXPECT_EQ(names_in(dir / "bn_cache"), names_in(build_bin / "bn_cache"));
  for (const std::string& name : names_in(build_bin / "bn_cache")) {
    EXPECT_EQ(fs::file_size(dir / "bn_cache" / name), fs::file_size(build_bin / "bn_cache" / name)) << name;
  }
  for (const char* language : {"en.json", "ru.json", "fr.json", "es.json", "zh.json"}) {
    const fs::path shipped = dir / "lang" / language;
    ASSERT_TRUE(fs::is_regular_file(shipped)) << language;
    EXPECT_EQ(read_text(shipped), read_text(fs::path(ZELVO_SOURCE_DIR) / "src/gui/text/lang" / language)) << language;
  }
  // The names the program's first-launch offer looks for.
  for (const gui::runtime::BuiltinColorConfig& config : gui::runtime::builtin_color_configs()) {
    const std::string name = gui::runtime::builtin_color_config_display_name(config) + ".qorcolor";
    EXPECT_TRUE(fs::is_regular_file(dir / "color_configs" / name)) << name;
  }
  EXPECT_EQ(names_in(dir / "color_configs").size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(dir / "zelvo_installation.json"));
  // What's New finds notes for the running build.
  gui::runtime::ReleaseNotes notes;
  std::string error;
  ASSERT_TRUE(gui::runtime::load_release_notes_file((dir / "release_notes.json").string(), notes, &error)) << error;
  EXPECT_TRUE(gui::runtime::release_notes_match_build(notes, current_build_info()))
      << notes.version << " " << notes.build_id;
  for (const std::string* body : {&notes.body.en, &notes.body.ru, &notes.body.fr, &notes.body.es, &notes.body.zh}) {
    EXPECT_FALSE(body->empty());
  }

  const std::string entry = read_text(prefix() / "share" / "applications" / "zelvo_gui.desktop");
  ASSERT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  EXPECT_EQ(desktop_value(entry, "Type"), "Application");
  EXPECT_EQ(desktop_value(entry, "Exec"), "\"" + (prefix() / "bin" / "zelvo_gui").string() + "\"");
  const fs::path icon = desktop_value(entry, "Icon");
  EXPECT_EQ(icon, prefix() / "share" / "icons" / "hicolor" / "64x64" / "apps" / "zelvo_gui.png");
  EXPECT_EQ(read_text(icon).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// What the installation writes is what its manifest lists, the links and the
// menu entry made at install time too, so an uninstall by the manifest
// (xargs rm < install_manifest.txt) leaves no file behind.
TEST_F(InstalledProgram, ItsManifestListsEveryFileItWrote) {
  std::set<std::string> listed;
  {
    std::istringstream lines(read_text(fs::path(ZELVO_BUILD_DIR) / "install_manifest.txt"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) listed.insert(line);
    }
  }
  std::set<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
    if (entry.is_symlink() || !entry.is_directory()) written.insert(entry.path().string());
  }
  std::vector<std::string> unlisted;
  for (const std::string& path : written) {
    if (!listed.count(path)) unlisted.push_back(path);
  }
  EXPECT_TRUE(unlisted.empty()) << "written but not in install_manifest.txt: " << testing::PrintToString(unlisted);
  for (const std::string& program : kPrograms) {
    EXPECT_TRUE(listed.count((prefix() / "bin" / program).string())) << program;
  }
  EXPECT_TRUE(listed.count((prefix() / "share" / "applications" / "zelvo_gui.desktop").string()));
}

// Each program has its manual page, and the documents say what the package
// is and under which terms (none chosen yet: all rights reserved).
TEST_F(InstalledProgram, BringsAManualPagePerProgramAndItsDocuments) {
  const auto is_gzip = [](const fs::path& file) { return read_text(file).substr(0, 2) == "\x1f\x8b"; };
  for (const std::string& program : kPrograms) {
    const fs::path page = prefix() / "share" / "man" / "man1" / (program + ".1.gz");
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    EXPECT_TRUE(is_gzip(page)) << page;
  }
  const fs::path docs = prefix() / "share" / "doc" / "zelvo-rip";
  EXPECT_TRUE(is_gzip(docs / "changelog.gz"));
  EXPECT_NE(read_text(docs / "copyright").find("all rights are reserved"), std::string::npos);
}

// The programs read untrusted artwork: each program and library is linked
// with full RELRO (read-only relocations, bound at load time).
TEST_F(InstalledProgram, ItsProgramsAreLinkedWithFullRelro) {
  std::vector<fs::path> files;
  for (const std::string& program : kPrograms) files.push_back(program_dir() / program);
  files.push_back(program_dir() / "libzelvo_gui_app.so");
  files.push_back(program_dir() / "libpdfium.so");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const ToolResult segments = run_tool({"readelf", "-lW", file.string()}, {}, std::chrono::minutes(1));
    ASSERT_EQ(segments.exit_code, 0) << segments.err;
    EXPECT_NE(segments.out.find("GNU_RELRO"), std::string::npos) << "no read-only relocations";
    const ToolResult dynamic = run_tool({"readelf", "-dW", file.string()}, {}, std::chrono::minutes(1));
    ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
    const bool now = dynamic.out.find("BIND_NOW") != std::string::npos ||
                     dynamic.out.find("Flags: NOW") != std::string::npos;
    EXPECT_TRUE(now) << "not bound at load time:\n" << dynamic.out;
  }
}

// Each shipped package, imported as the offer imports it: the pass count its
// name gives, colour management on, and every profile stored byte for byte.
TEST_F(InstalledProgram, EachShippedColorConfigBringsItsPrintModeAndItsProfiles) {
  const std::vector<std::string> modes = {"720x1200_4pass", "720x1800_6pass"};
  const auto configs = gui::runtime::builtin_color_configs();
  ASSERT_EQ(configs.size(), modes.size());
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const std::string name = gui::runtime::builtin_color_config_display_name(configs[i]);
    const fs::path store = make_temp_dir("profiles");
    RipSettings rip;
    JobSettings job;
    ColorConfigImportReport report;
    std::string error;
    ASSERT_TRUE(import_color_config_package_into((program_dir() / "color_configs" / (name + ".qorcolor")).string(),
                                                 RipSettings{}, JobSettings{}, store.string(), rip, job, &report,
                                                 &error))
        << name << ": " << error;
    EXPECT_EQ(job.print_head, PrintHead::i3200) << name;
    EXPECT_EQ(job.print_mode.id, modes[i]) << name;
    EXPECT_NE(name.find(" " + std::to_string(job.print_mode.passes) + " Pass "), std::string::npos) << name;
    EXPECT_TRUE(job.icc.enabled) << name;
    EXPECT_EQ(report.imported_profile_paths.size(), 3u) << name;
    EXPECT_EQ(read_text(job.icc.output_profile), read_text(ZELVO_COLOR_CONFIG_CMYK_PROFILE)) << name;
    EXPECT_EQ(read_text(job.icc.input_cmyk_profile), read_text(ZELVO_COLOR_CONFIG_CMYK_PROFILE)) << name;
    EXPECT_EQ(read_text(job.icc.input_rgb_profile), read_text(ZELVO_COLOR_CONFIG_RGB_PROFILE)) << name;
    EXPECT_EQ(rip.channel_curves, RipSettings{}.channel_curves) << name;
  }
}

// An installed program must not reach back into the build tree for a library.
TEST_F(InstalledProgram, ItsProgramsAndLibrariesNameNoBuildFolder) {
  for (const std::string& file : {kPrograms[0], kPrograms[1], kPrograms[2], kPrograms[3],
                                  std::string("libzelvo_gui_app.so"), std::string("libpdfium.so")}) [&] {
    const ToolResult dynamic = run_tool({"readelf", "-d", (program_dir() / file).string()}, {});
    ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
    EXPECT_EQ(dynamic.out.find(ZELVO_BUILD_DIR), std::string::npos) << file << ":\n" << dynamic.out;
  }();
}

TEST_F(InstalledProgram, TheInstalledGuiIsAnInstallationAndTheBenchFindsItsMasksBesideItself) {
  const GuiHome home;
  ChildProcess mode({(prefix() / "bin" / "zelvo_gui").string(), "--print-distribution-mode-json"},
                    home.environment());
  ASSERT_EQ(mode.wait_exit(60s), 0) << mode.err();
  EXPECT_NE(mode.out().find("\"kind\":\"installer\""), std::string::npos) << mode.out();
  EXPECT_NE(mode.out().find("\"reason\":\"install marker present\""), std::string::npos) << mode.out();
  EXPECT_NE(mode.out().find("\"executable_dir\":\"" + fs::canonical(program_dir()).string() + "\""),
            std::string::npos)
      << mode.out();

  // A design nested and ripped by the installed bench, with nothing but the
  // installation's own masks (the per-user mask folder of this home is empty).
  const fs::path designs = make_temp_dir("designs");
  PngFixture design;
  design.width = 150;
  design.height = 120;
  design.color = PngColor::rgb;
  design.phys = PngPhys{11811, 11811, 1};  // 300 dpi
  design.data.assign(static_cast<std::size_t>(design.width) * design.height * 3, 0x80);
  write_png_fixture((designs / "d0.png").string(), design);
  const fs::path out = make_temp_dir("out");
  const ToolResult rip = run_tool({(prefix() / "bin" / "zelvo_nest_bench").string(), designs.string(),
                                   (out / "run").string(), "--sheet-width", "1"},
                                  home.environment(), std::chrono::minutes(2));
  ASSERT_EQ(rip.exit_code, 0) << rip.out << rip.err;
  const ToolResult check =
      run_tool({(prefix() / "bin" / "zelvo_validate_print_file").string(), (out / "run.prt").string()}, {});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out.rfind("valid ", 0), 0u) << check.out;
}

// The file once it exists, read; nullopt when `limit` passes first.
std::optional<std::string> wait_for_file(const fs::path& path, ChildProcess& gui, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline || !gui.running_after(50ms)) return std::nullopt;
  }
  return read_text(path);
}

TEST_F(InstalledProgram, TheFirstStartOffersTheShippedColorConfigsAndImportsTheChosenOne) {
  const GuiHome home;
  XvfbSession x("1600x1000x24");
  ChildProcess gui({(prefix() / "bin" / "zelvo_gui").string()}, home.environment_on(x));
  // An installed copy passes the archive-copy gate, whose notice would be
  // the first window of the run.
  const auto first = x.wait_for_window("ZELVO", 60s, gui);
  ASSERT_TRUE(first.has_value()) << "no window on the first start; stderr: " << gui.err();
  ASSERT_EQ(first->name.find("migration"), std::string::npos) << "the installed copy stopped at " << first->name;
  auto offer = x.wait_for_window("ZELVO Color Config", 60s, gui);
  ASSERT_TRUE(offer.has_value()) << "no colour-config offer on the first start; stderr: " << gui.err();
  // The offer stands over the main window.
  EXPECT_TRUE(x.wait_for_window("ZELVO v", 10s, gui).has_value()) << gui.err();
  const RgbImage shot = x.grab_drawn(*offer, 5s, gui);
  save_png(shot, (private_temp_root() / "zelvo_gui_color_config_offer.png").string());
  EXPECT_FALSE(is_single_colour(shot));

  // Return takes the first configuration, the default button.
  x.send_key(*offer, "Return");
  ASSERT_TRUE(window_gone(x, gui, "ZELVO Color Config", 20s)) << "the offer stays open after Return";
  const fs::path settings = home.config() / "ZELVO";
  const auto answer = wait_for_file(settings / "first_launch_color_config_prompt.json", gui, 20s);
  ASSERT_TRUE(answer.has_value()) << "no answer written; stderr: " << gui.err();
  EXPECT_EQ(nlohmann::json::parse(*answer).value("choice", ""), "inchtech") << *answer;

  // The package's job settings and its embedded profiles are in force.
  const nlohmann::json job = nlohmann::json::parse(read_text(settings / "job_settings.json"), nullptr, false);
  EXPECT_EQ(job.value("print_mode_id", ""), "720x1200_4pass") << job.dump();
  const nlohmann::json icc = nlohmann::json::parse(read_text(settings / "icc_settings.json"), nullptr, false);
  ASSERT_TRUE(icc.is_object()) << read_text(settings / "icc_settings.json");
  EXPECT_TRUE(icc.value("enabled", false));
  const fs::path output_profile = icc.value("output_profile", "");
  EXPECT_EQ(output_profile.parent_path().parent_path(), settings / "profiles" / "imported") << output_profile;
  EXPECT_EQ(read_text(output_profile), read_text(ZELVO_COLOR_CONFIG_CMYK_PROFILE));
  EXPECT_FALSE(icc.value("input_rgb_profile", "").empty());

  ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
  const auto code = gui.wait_exit(20s);
  ASSERT_TRUE(code.has_value()) << "still running 20 s after SIGTERM";
  EXPECT_EQ(*code, 0) << gui.err();

  // The answer ends the offer: the next start shows the main window alone.
  ChildProcess again({(prefix() / "bin" / "zelvo_gui").string()}, home.environment_on(x));
  ASSERT_TRUE(x.wait_for_window("ZELVO v", 60s, again).has_value()) << again.err();
  EXPECT_EQ(x.wait_for_window("ZELVO Color Config", 3s, again), std::nullopt);
  ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
  EXPECT_EQ(again.wait_exit(20s), 0) << again.err();
}

}  // namespace
}  // namespace qor::test
