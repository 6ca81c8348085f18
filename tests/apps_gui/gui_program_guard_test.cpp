// The real zelvo_gui without its one-program guard: its settings folder holds
// no lockable "zelvo_gui.lock" (a folder of that name stands in for a
// read-only settings folder, which would not stop root). The run goes on,
// says why in its log while it runs (each line reaches the file as it is
// logged), and its hot folder adds an arriving file without ripping it.
#include "apps_gui/gui_home.h"
#include "imaging/png/png_io.h"
#include "support/child_process.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string guard_run_logs(const GuiHome& home) {
  std::string text;
  std::error_code ec;
  for (fs::directory_iterator it(home.logs(), ec), end; !ec && it != end; it.increment(ec)) {
    text += read_text(it->path());
  }
  return text;
}

// Pumps the program's output until its log holds `part` or `limit` passes.
bool log_gets_line(ChildProcess& gui, const GuiHome& home, const std::string& part, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (guard_run_logs(home).find(part) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || !gui.running_after(50ms)) {
      return guard_run_logs(home).find(part) != std::string::npos;
    }
  }
  return true;
}

TEST(GuiProgramGuard, WithoutTheGuardTheRunSaysWhyAndItsHotFolderRipsNothingByItself) {
  const GuiHome home;
  answer_color_config_offer(home.config());
  const fs::path settings = home.config() / "ZELVO";
  fs::create_directories(settings / "zelvo_gui.lock");
  const fs::path watched = home.root() / "watched";
  fs::create_directories(watched);
  write_text(settings / "hotfolder_settings.json",
             R"({"enabled": true, "folder_path": ")" + watched.string() +
                 R"(", "incoming_file_mode": "auto_rip", "scan_interval_seconds": 1, "settle_seconds": 0})");

  ChildProcess gui({build_program().string()}, home.environment());
  const std::string why = "cannot lock " + (settings / "zelvo_gui.lock").string() + " (Is a directory)";
  const std::string held = "Hot Folder automatic RIP is held: this program runs without the one-program guard (";
  ASSERT_TRUE(log_gets_line(gui, home, held + why + ")", 60s))
      << "stderr: " << gui.err() << "\nlog: " << guard_run_logs(home);
  EXPECT_NE(guard_run_logs(home).find("This program runs without the one-program guard (" + why + ")"),
            std::string::npos);
  EXPECT_NE(gui.err().find("zelvo_gui: " + why + "; running without the one-program guard"), std::string::npos)
      << gui.err();

  // An arriving file is added to the list and not ripped.
  const std::vector<std::uint8_t> rgba(16 * 16 * 4, 200);
  ASSERT_TRUE(write_png_file((watched / "design.png").string(), 16, 16, 300.0f, rgba, nullptr));
  EXPECT_TRUE(log_gets_line(gui, home, "Hot Folder imported source: ", 30s)) << guard_run_logs(home);
  ASSERT_TRUE(gui.running_after(0ms)) << gui.err();
  ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
  const auto code = gui.wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << gui.err();
  EXPECT_EQ(guard_run_logs(home).find("Hot Folder auto RIP queued"), std::string::npos) << guard_run_logs(home);
}

std::size_t lines_with(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Two programs with settings folders of their own whose hot folders name one
// folder: the one that holds the folder takes each file, the other says in
// its log that another program holds it and takes none.
TEST(GuiProgramGuard, TwoProgramsOnOneWatchedFolderTakeEachFileOnce) {
  const GuiHome first_home;
  const GuiHome second_home;
  const fs::path watched = first_home.root() / "watched";
  fs::create_directories(watched);
  for (const GuiHome* home : {&first_home, &second_home}) {
    answer_color_config_offer(home->config());
    write_text(home->config() / "ZELVO" / "hotfolder_settings.json",
               R"({"enabled": true, "folder_path": ")" + watched.string() +
                   R"(", "incoming_file_mode": "add_to_rip", "scan_interval_seconds": 1, "settle_seconds": 0})");
  }
  ChildProcess first({build_program().string()}, first_home.environment());
  ASSERT_TRUE(log_gets_line(first, first_home, "Hot Folder service started: ", 60s)) << first.err();
  ChildProcess second({build_program().string()}, second_home.environment());
  ASSERT_TRUE(log_gets_line(second, second_home,
                       "Hot Folder leaves the watched folder alone: another program holds it (" +
                           (watched / ".zelvo_hotfolder.lock").string() + "): " + watched.string(),
                       60s))
      << second.err() << guard_run_logs(second_home);

  std::uint8_t shade = 60;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    // Contents of their own: a file of the same content is the same source.
    const std::vector<std::uint8_t> rgba(16 * 16 * 4, shade += 40);
    ASSERT_TRUE(write_png_file((watched / name).string(), 16, 16, 300.0f, rgba, nullptr));
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (lines_with(guard_run_logs(first_home), "Hot Folder imported source: ") < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(first.running_after(50ms)) << first.err();
  }
  EXPECT_EQ(lines_with(guard_run_logs(first_home), "Hot Folder imported source: "), 3u) << guard_run_logs(first_home);
  // The second program ends first: while the first one closes, its claim
  // goes, and a second program still running would take the folder then.
  for (ChildProcess* gui : {&second, &first}) {
    ASSERT_EQ(::kill(gui->pid(), SIGTERM), 0);
    EXPECT_EQ(gui->wait_exit(20s), std::optional<int>(0)) << gui->err();
  }
  EXPECT_EQ(lines_with(guard_run_logs(second_home), "Hot Folder imported source: "), 0u) << guard_run_logs(second_home);
}

}  // namespace
}  // namespace qor::test
