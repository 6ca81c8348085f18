#pragma once

// One run of zelvo_gui, from the parsed command line to the exit code: the
// report modes, the archive-copy gate, diagnostics and the first-run
// migration, the one QApplication, then exactly one probe, the About dialog,
// the legacy-shell refusal or the main shell, and the ordered clean-up.

#include <functional>
#include <string>
#include <vector>

namespace qor::app_gui {

struct GuiEntryContext {
  std::vector<std::string> arguments;  // argv as UTF-8 bytes, the program path at index 0
  bool is_archive_copy = false;
  std::function<int()> archive_copy_gate;  // empty: a gate that answers 18
  // At an ordinary start, after the gate and the start of diagnostics, with
  // the arguments; empty: the recovery of an interrupted update in the
  // program's own folder (update/install_journal.h).
  std::function<void(const std::vector<std::string>& arguments)> recover_interrupted_update;
};

// 0, 1, 2, 17, 18 or the main window's result. Releases the context's
// arguments and gate before it returns.
int gui_main(GuiEntryContext context);

// The compact failure document of a probe run without a QApplication.
std::string qapplication_failure_json();

// QOR_LEGACY_MAIN_SHELL set, not empty and not starting with "0".
bool legacy_shell_requested_by_environment();

// The process entry on Linux: the kernel's argv (no command-line splitting),
// the installation kind, the gate; then gui_main.
int zelvo_product_controller_main(int argc, char** argv);

}  // namespace qor::app_gui
