#pragma once

// One run's private home for the real zelvo_gui: every folder the program
// writes to lies below it, on the offscreen platform or on a private X server;
// and the way out of the program through its File menu.

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qor::test {

class GuiHome {
 public:
  GuiHome() : root_(make_temp_dir("gui_home")) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "zelvo_config"; }
  std::filesystem::path roaming() const { return root_ / "xdg_config"; }
  std::filesystem::path data() const { return root_ / "xdg_data"; }
  std::filesystem::path logs() const { return root_ / "logs"; }
  std::filesystem::path cache() const { return root_ / "cache"; }

  EnvChanges environment(std::optional<std::string> platform = "offscreen") const {
    return {{"ZELVO_CONFIG_HOME", config().string()},
            {"ZELVO_CACHE_HOME", cache().string()},
            {"ZELVO_LOG_HOME", logs().string()},
            {"XDG_CONFIG_HOME", roaming().string()},
            {"XDG_DATA_HOME", data().string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QOR_LEGACY_MAIN_SHELL", std::nullopt},
            {"QT_QPA_PLATFORM", std::move(platform)}};
  }
  // The same folders for a program on the X server.
  EnvChanges environment_on(const XvfbSession& x) const {
    EnvChanges env = x.environment();
    for (auto& change : environment(std::nullopt)) {
      if (change.first != "DISPLAY") env.push_back(std::move(change));
    }
    return env;
  }

  // Every file below the home, as paths relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (!entry.is_directory()) found.push_back(std::filesystem::relative(entry.path(), root_).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // Everything the program logged so far, all log files together.
  std::string log_text() const {
    std::string text;
    if (!std::filesystem::exists(logs())) return text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs())) {
      if (entry.is_regular_file()) text += read_text(entry.path());
    }
    return text;
  }
  // The first file of that name anywhere below the home; empty when none.
  std::filesystem::path find_file(const std::string& name) const {
    for (const std::string& file : files()) {
      if (std::filesystem::path(file).filename() == name) return root_ / file;
    }
    return {};
  }

 private:
  std::filesystem::path root_;
};

// True once no window named `name_part` is mapped (or the program ended),
// waited for at most `limit`.
inline bool window_gone(const XvfbSession& x, ChildProcess& gui, const std::string& name_part,
                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (x.wait_for_window(name_part, std::chrono::milliseconds(100), gui).has_value()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!gui.running_after(std::chrono::milliseconds(50))) return true;
  }
  return true;
}

// The program in the build folder has the shipped colour configurations
// beside it, so its first start on a fresh configuration (ZELVO_CONFIG_HOME
// `config_home`) offers them in a modal dialog. A case about something else
// gives the answer beforehand, as an operator's earlier start would have.
inline void answer_color_config_offer(const std::filesystem::path& config_home) {
  write_text(config_home / "ZELVO" / "first_launch_color_config_prompt.json", "{\n  \"choice\": \"skipped\"\n}");
}

// The program in `folder`, with its library beside it unless `with_library`
// is false: hard links (the same files under their own paths), or copies
// where links fail. Outside the build tree it is an archive copy unless
// "zelvo_installation.json" lies beside it.
inline std::filesystem::path program_copy(const std::filesystem::path& folder, bool with_library = true) {
  std::filesystem::create_directories(folder);
  const auto place = [&](const std::filesystem::path& file) {
    const std::filesystem::path target = folder / file.filename();
    std::error_code error;
    std::filesystem::create_hard_link(file, target, error);
    if (error) std::filesystem::copy_file(file, target);
    return target;
  };
  if (with_library) place(ZELVO_GUI_LIBRARY);
  return place(ZELVO_GUI_PROGRAM);
}

// The program as a build runs it, whatever folder the build itself lies in:
// a developer tree of its own (".git" and "CMakeLists.txt" at its root) below
// the private temp root, made once per test process, whose "bin" folder holds
// the program and its library (hard links, or copies where links fail) and
// every other entry of the build's program folder as a symbolic link (the
// colour configurations, the masks, the translations). Started from a build
// folder outside any git checkout (a source tarball's build), the program
// would take itself for an archive copy and show the migration prompt.
inline const std::filesystem::path& build_program() {
  static const std::filesystem::path program = [] {
    namespace fs = std::filesystem;
    const fs::path tree = private_temp_root() / "build_tree";
    fs::create_directories(tree / ".git");
    write_text(tree / "CMakeLists.txt", "");
    const fs::path built = fs::path(ZELVO_GUI_PROGRAM).parent_path();
    const fs::path bin = program_copy(tree / "bin").parent_path();
    for (const auto& entry : fs::directory_iterator(built)) {
      const fs::path target = bin / entry.path().filename();
      if (!fs::exists(fs::symlink_status(target))) fs::create_symlink(entry.path(), target);
    }
    return bin / fs::path(ZELVO_GUI_PROGRAM).filename();
  }();
  return program;
}

// File > Add image files... (the menu opens on its first entry) by the
// File menu's mnemonic, tried again while no chooser whose title holds
// `title_part` appears (a loaded machine may map the menu late); the chooser,
// or nullopt after five tries.
inline std::optional<X11Window> open_add_files_chooser(const XvfbSession& x, const X11Window& window,
                                                       ChildProcess& gui, const std::string& title_part) {
  std::optional<X11Window> chooser;
  for (int attempt = 0; attempt < 5 && !chooser; ++attempt) {
    x.send_key(window, "Escape");
    x.send_key(window, "alt+f");
    if (!gui.running_after(std::chrono::milliseconds(300))) break;
    x.press_key("Return");
    chooser = x.wait_for_window(title_part, std::chrono::seconds(5), gui);
  }
  return chooser;
}

// Opens the File menu by its mnemonic and chooses E&xit, as an operator would
// from the keyboard; true once the program has ended. A loaded machine may map
// the menu after the "x" arrived, so a try that leaves the program running
// starts again from a closed menu. A slow exit can also take the window away
// between two tries: a key that finds no window is then the exit under way.
// `exit_key` is the entry's mnemonic in the window's language (French "&Quitter": "q").
inline bool exit_through_the_file_menu(const XvfbSession& x, const X11Window& window, ChildProcess& gui,
                                       const std::string& exit_key = "x") {
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      x.send_key(window, "Escape");
      x.send_key(window, "alt+f");
      x.send_key(window, exit_key);
    } catch (const std::exception&) {
      return !gui.running_after(std::chrono::seconds(10));
    }
    if (!gui.running_after(std::chrono::seconds(3))) return true;
  }
  return false;
}

}  // namespace qor::test
