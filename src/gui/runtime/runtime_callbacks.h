#pragma once

// The small functions the runtime service hands to the components it drives:
// the hot-folder dialog and operator actions, the hot-folder service thread,
// the restore and clean-up of hot-folder sources, the workers' cancel checks,
// the linearization wizard and the update dialog. Each captures the service
// (or a flag) and must not outlive it; the tables that hold them belong to
// their components.

#include "color/linearization_wizard.h"
#include "gui/runtime/update_dialog_view_model.h"
#include "gui/text/ui_language.h"
#include "hotfolder/hotfolder_operator_actions.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_service.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

using CancelCheck = std::function<bool()>;
// True only while the flag is set; never for a null flag.
CancelCheck make_cancel_check(const std::atomic<bool>* flag);
CancelCheck make_cancel_check(const bool* flag);
// Keeps its own reference to the shared flag.
CancelCheck make_cancel_check(std::shared_ptr<std::atomic<bool>> flag);

using ErrorTextOperation = std::function<bool(std::string* error)>;

// The hot-folder dialog's operations that run an operator action, by the
// dialog's operation: pause 0, resume 1, scan 4, clear journal 9, prune 8,
// flush 2, drop stale 3, reset counters 5, reset performance 6, reset runtime
// diagnostics 7.
enum class HotFolderDialogOperation : std::int32_t {
  pause,
  resume,
  scan,
  clear_journal,
  prune,
  flush,
  drop_stale,
  reset_counters,
  reset_performance,
  reset_runtime_diagnostics,
  release_held,
};
std::int32_t hotfolder_dialog_operation_action(HotFolderDialogOperation operation);
ErrorTextOperation make_hotfolder_dialog_operation(RuntimeAreas& areas,
                                                   HotFolderDialogOperation operation);
// Empties the recent events, then writes an empty "hotfolder_history.json".
ErrorTextOperation make_hotfolder_clear_history(RuntimeAreas& areas);
// The managed imports folder the dialog opens.
std::function<std::string()> make_hotfolder_managed_imports_folder();

// The handler of one operator action (anything outside 0..10 is scan now).
HotFolderOperatorHandler make_hotfolder_operator_handler(RuntimeAreas& areas,
                                                         HotFolderOperatorAction action);

// What the hot-folder service thread reports, appended to the service's
// inbox under its mutex and nothing else.
struct HotFolderThreadCallbacks {
  HotFolderLogLineCallback log_line;
  HotFolderEventCallback event;
  HotFolderReadyFileCallback ready_file;
  HotFolderMissingSourceCallback missing_source;
};
HotFolderThreadCallbacks make_hotfolder_thread_callbacks(RuntimeAreas& areas);

// The finishing of a removed row's ready file: deleted, or marked processed.
using HotFolderReadyFileFinish = std::function<bool(const HotFolderReadyFile& file, std::string* error)>;
HotFolderReadyFileFinish make_hotfolder_delete_source(RuntimeAreas& areas, std::string reason);
HotFolderReadyFileFinish make_hotfolder_mark_processed(RuntimeAreas& areas, std::string reason);
// The managed-imports prune after a finalisation, over the folders to keep.
using ManagedImportsPruneHook = std::function<void(const std::set<std::string>& completed, const std::string& reason)>;
ManagedImportsPruneHook make_report_archive_completed_prune(RuntimeAreas& areas,
                                                            std::set<std::string> keep);

// The linearization wizard's callbacks over one parent window, in the order
// the wizard knows them. The wizard embeds the analysis panels itself and
// never calls the two analysis members; they are carried for other users.
struct LinearizationWizardCallbacks {
  std::function<bool(const std::u16string& title, std::vector<std::string>& paths)> choose_files;
  std::function<bool(const std::vector<std::string>& charts, const RipSettings& settings,
                     const JobSettings& job_settings, const std::string& suffix,
                     const std::function<void(const std::string&)>& progress, std::vector<std::string>& output_paths,
                     std::string& message, std::string& error)>
      rip_targets;
  std::function<bool(RipSettings& settings)> run_draft_analysis;
  std::function<bool(RipSettings& settings)> run_final_analysis;
  // Commits the session into the application settings and saves them.
  std::function<bool(LinearizationWizardSession& session, std::string& error)> apply_to_system;
  std::function<void(const std::string&)> set_status;
  std::function<void(const std::string&)> append_log;
};
LinearizationWizardCallbacks make_linearization_wizard_callbacks(RuntimeAreas& areas,
                                                                 std::uintptr_t parent_window);

// What the update dialog calls, over the window it runs for. Each member may
// be empty; the dialog then shows defaults (English, nothing to check).
struct UpdateDialogCallbacks {
  std::function<UpdateDialogViewModel()> view_model;
  std::function<qtui::UiLanguage()> language;
  ErrorTextOperation check_now;
  ErrorTextOperation update_now;
};
UpdateDialogCallbacks make_update_dialog_callbacks(RuntimeAreas& areas, std::uintptr_t window);

}  // namespace qor::gui::runtime
