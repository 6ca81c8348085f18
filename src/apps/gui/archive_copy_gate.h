#pragma once

// What an archive copy (an unpacked copy outside the installed location)
// does instead of starting: one prompt, the chosen action, exit code 18. It
// runs before diagnostics, the migration and the program's QApplication, so
// it writes no log line and makes its application for the prompt alone.

#include <functional>
#include <string>

namespace qor::app_gui {

inline constexpr int kArchiveCopyExitCode = 18;

// The installed program: $XDG_DATA_HOME (else ~/.local/share) +
// "/Programs/ZELVO/zelvo_gui"; empty when neither variable gives a folder.
std::string standard_install_gui_path();

// The download page the installer prompt names and opens (a build setting).
const char* download_page_url();

struct ArchiveCopyGateActions {
  // Shows a Yes/No prompt; true for Yes.
  std::function<bool(const std::string& caption, const std::string& text)> ask_yes_no;
  // Starts `program` with its own folder as working folder.
  std::function<void(const std::string& program)> open_program;
  // Opens the address with the desktop's handler.
  std::function<void(const std::string& url)> open_url;
};

// The prompt on a temporary application's message box, posix_spawn of the
// installed program, and "xdg-open" for the page.
ArchiveCopyGateActions default_archive_copy_gate_actions();

int run_archive_copy_gate();
int run_archive_copy_gate(const ArchiveCopyGateActions& actions);

}  // namespace qor::app_gui
