#pragma once

// The small functions the hot-folder area hands to the components it drives:
// the dialog's operations and the operator actions, the hot-folder service
// thread's reports, the finishing of removed rows' sources and the managed
// imports' prune. Each captures the areas and must not outlive them.

#include "gui/runtime/runtime_callbacks.h"
#include "hotfolder/hotfolder_operator_actions.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_service.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace qor::gui::runtime {

class HotFolderRuntime;
class ProductGuiRuntimeState;
class RuntimeAreas;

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
HotFolderThreadCallbacks make_hotfolder_thread_callbacks(HotFolderRuntime& hotfolder);

// The finishing of a removed row's ready file: deleted, or marked processed.
using HotFolderReadyFileFinish = std::function<bool(const HotFolderReadyFile& file, std::string* error)>;
HotFolderReadyFileFinish make_hotfolder_delete_source(RuntimeAreas& areas, std::string reason);
HotFolderReadyFileFinish make_hotfolder_mark_processed(RuntimeAreas& areas, std::string reason);
// The managed-imports prune after a finalisation, over the folders to keep.
using ManagedImportsPruneHook = std::function<void(const std::set<std::string>& completed, const std::string& reason)>;
ManagedImportsPruneHook make_report_archive_completed_prune(ProductGuiRuntimeState& state,
                                                            std::set<std::string> keep);

}  // namespace qor::gui::runtime
