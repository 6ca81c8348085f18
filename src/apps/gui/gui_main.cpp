#include "apps/gui/gui_main.h"

#include "apps/gui/archive_copy_gate.h"
#include "apps/gui/cli/gui_options.h"
#include "apps/gui/cli/report_modes.h"
#include "apps/gui/close_requests.h"
#include "apps/gui/first_run_migration.h"
#include "apps/gui/main_shell.h"
#include "apps/gui/probes/dialog_geometry_probes.h"
#include "apps/gui/probes/filename_copies_probe.h"
#include "apps/gui/probes/main_window_preview_probe.h"
#include "apps/gui/probes/preview_cache_probe.h"
#include "apps/gui/probes/probe_reports.h"
#include "apps/gui/probes/sample_runtime.h"
#include "apps/gui/probes/top_menu_probe.h"
#include "apps/gui/probes/ui_responsiveness_probe.h"
#include "apps/gui/probes/wizard_rebuild_probe.h"
#include "apps/gui/single_instance.h"
#include "core/text_encoding.h"
#include "diagnostics/diagnostics_startup.h"
#include "diagnostics/diagnostics_uploader.h"
#include "diagnostics/ui_hang_watchdog.h"
#include "gui/common/application_owner.h"
#include "gui/common/qt_ui_services.h"
#include "gui/diagnostics/diagnostics_link_install.h"
#include "gui/qtui/dialogs/about_dialog.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/qtui/linearization/linearization_ui.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/runtime/program_guard.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "platform/installation.h"
#include "update/install_journal.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <utility>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

constexpr int kLegacyShellExitCode = 17;

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The modes after the QApplication, in the order the first requested one wins.
enum class RunMode {
  runtime_smoke,
  preview_cache,
  ui_responsiveness,
  dialog_geometry,
  linearization_wizard_rebuild,
  top_menu_ownership,
  about_dialog,
  main_window_preview,
  filename_copies,
  legacy_shell,
  main_shell,
};

RunMode selected_mode(const GuiOptions& options) {
  if (options.runtime_smoke_probe) return RunMode::runtime_smoke;
  if (options.preview_cache_probe) return RunMode::preview_cache;
  if (options.ui_responsiveness_probe) return RunMode::ui_responsiveness;
  if (options.dialog_geometry_probe) return RunMode::dialog_geometry;
  if (options.linearization_wizard_rebuild_probe) return RunMode::linearization_wizard_rebuild;
  if (options.top_menu_ownership_probe) return RunMode::top_menu_ownership;
  if (options.show_about_dialog) return RunMode::about_dialog;
  if (options.main_window_preview_probe) return RunMode::main_window_preview;
  if (options.filename_copies_probe) return RunMode::filename_copies;
  if (options.legacy_shell || legacy_shell_requested_by_environment()) return RunMode::legacy_shell;
  return RunMode::main_shell;
}

// Diagnostics of an ordinary run: started in step order, stopped watchdog
// first, then the uploader drained; also when an exception leaves gui_main.
class DiagnosticsRun {
 public:
  DiagnosticsRun() = default;
  DiagnosticsRun(const DiagnosticsRun&) = delete;
  DiagnosticsRun& operator=(const DiagnosticsRun&) = delete;
  ~DiagnosticsRun() { stop(); }

  void start() {
    DiagnosticsOptions identity;
    identity.display_name = "ZELVO GUI";
    identity.app_name = "zelvo_gui";
    init_diagnostics(identity);
    start_diagnostics_uploader();
    start_ui_hang_watchdog();
    started_ = true;
  }
  void stop() {
    if (!started_) return;
    started_ = false;
    stop_ui_hang_watchdog();
    stop_diagnostics_uploader();
  }

 private:
  bool started_ = false;
};

// The implementations of the runtime's upper seams that are linked into this
// program, installed before any runtime service is built (the service copies
// the seams it finds).
void install_runtime_seam_implementations() {
  qtui::install_settings_dialogs();
  qtui::install_linearization_ui();
  gui::install_diagnostics_link();
}

int run_selected_mode(RunMode mode, const GuiOptions& options) {
  switch (mode) {
    case RunMode::runtime_smoke: return emit_probe_json(probe_qt_runtime_smoke(), options.runtime_smoke_report);
    case RunMode::preview_cache:
      return emit_probe_json(probe_qt_preview_cache(), options.preview_cache_report);
    case RunMode::ui_responsiveness:
      return emit_probe_json(probe_qt_ui_responsiveness(), options.ui_responsiveness_report);
    case RunMode::dialog_geometry:
      return emit_probe_json(qt_dialog_geometry_report(), options.dialog_geometry_report);
    case RunMode::linearization_wizard_rebuild:
      return emit_probe_json(probe_linearization_wizard_rebuild(), options.linearization_wizard_rebuild_report);
    case RunMode::top_menu_ownership:
      return emit_probe_json(ProbeQtTopMenuOwnershipJson(), options.top_menu_ownership_report);
    case RunMode::about_dialog: return qtui::show_about_dialog();
    case RunMode::main_window_preview:
      return emit_probe_json(ProbeQtMainWindowPreviewJson(), options.main_window_preview_report);
    case RunMode::filename_copies: return probe_filename_copies_persistence();
    case RunMode::legacy_shell: return kLegacyShellExitCode;
    case RunMode::main_shell: break;
  }
  install_runtime_seam_implementations();
  return run_main_shell(options);
}

}  // namespace

std::string qapplication_failure_json() {
  return compact({{"ok", false}, {"details", "QApplication could not be created or was not a QApplication."}});
}

bool legacy_shell_requested_by_environment() {
  const std::string value = get_environment_utf8("QOR_LEGACY_MAIN_SHELL");
  return !value.empty() && value.front() != '0';
}

int gui_main(GuiEntryContext context) {
  // The runtime and the first-run migration ask their boxes, choosers and
  // waits through seams; from here on Qt answers them.
  qtui::install_qt_ui_services();
  // Every runtime service built from here on reaches the real update client.
  gui::runtime::install_runtime_update_client();
  const GuiOptions options = parse_gui_options(context.arguments);
  std::function<int()> gate = std::move(context.archive_copy_gate);
  // Kept only for a start of the restored program after an update's recovery.
  std::vector<std::string> arguments = std::move(context.arguments);
  context.arguments.clear();

  if (const std::optional<int> report = answer_report_mode(options)) return *report;
  const bool probe_run = options.has_probe_mode();
  if (!probe_run && context.is_archive_copy) return gate ? gate() : kArchiveCopyExitCode;
  gate = nullptr;
  if (probe_run) {
    arguments.clear();
    arguments.shrink_to_fit();
  }

  // One program per settings folder: a later ordinary start leaves every
  // file of the running one alone (its logs, migration, session, settings,
  // hot folders). Held until the run has torn everything down.
  std::optional<SettingsFolderClaim> settings_claim;
  if (!probe_run) {
    settings_claim.emplace(SettingsFolderClaim::claim());
    if (settings_claim->outcome() == SettingsFolderClaim::Outcome::already_running) {
      // A program that is closing is waited for; then this run goes on.
      if (const std::optional<int> answer = answer_already_running(*settings_claim)) return *answer;
    }
    // Whatever this run would do by itself could be done twice: the runtime
    // says so in the window and the hot folder rips nothing by itself.
    if (settings_claim->outcome() == SettingsFolderClaim::Outcome::unguarded) {
      gui::runtime::set_program_guard_missing(settings_claim->unguarded_reason());
    }
  }

  // Declared before the owner, so that the owner goes first at clean-up.
  DiagnosticsRun diagnostics;
  std::optional<CloseSignalGuard> close_signals;
  if (!probe_run) {
    close_signals.emplace();
    diagnostics.start();
    // An update that a crash interrupted is undone in the program's own
    // folder; when a file came back, the restored program takes this
    // process's place with the same arguments.
    if (context.recover_interrupted_update) {
      context.recover_interrupted_update(arguments);
    } else {
      update::recover_own_installation_at_start(arguments);
    }
    run_first_run_migration(options.first_run_migration_manifest);
    gui::runtime::prune_processed_preview_cache(512);
  }
  if (options.application_lifecycle_probe) {
    return emit_probe_json(probe_qt_application_lifecycle(), options.application_lifecycle_report);
  }

  const RunMode mode = selected_mode(options);
  qtui::ApplicationOwnerHandle owner;
  // The filename-copies probe needs no application; when it is combined with
  // a probe that comes before it, that probe runs, with the application.
  if (mode != RunMode::filename_copies) {
    qtui::create_application_owner(owner);
    if (qtui::application_from_owner(owner.get()) == nullptr) {
      if (probe_run) {
        print_line_to_stdout(qapplication_failure_json());
      } else {
        std::fputs("zelvo_gui: no display available\n", stderr);
      }
      return probe_run ? 1 : 2;
    }
    qtui::point_window_settings_into_config_root();
  }
  return run_selected_mode(mode, options);
}

int zelvo_product_controller_main(int argc, char** argv) {
  GuiEntryContext context;
  for (int i = 0; i < argc; ++i) context.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  context.is_archive_copy = detect_installation().kind == InstallKind::archive;
  context.archive_copy_gate = [] { return run_archive_copy_gate(); };
  return gui_main(std::move(context));
}

}  // namespace qor::app_gui
