#pragma once

// The operations the hot-folder dialogs are given instead of the runtime:
// sixteen callables bound to it by the runtime. Every one reports through
// its bool and error text, or its returned text; none throws to the dialog.

#include "hotfolder/hotfolder_dialog_diagnostics.h"
#include "hotfolder/hotfolder_operator_actions.h"

#include <functional>
#include <string>

namespace qor {

struct HotFolderDialogOps {
  std::function<HotFolderDialogDiagnostics()> diagnostics;
  HotFolderOperatorHandler pause_service;
  HotFolderOperatorHandler resume_service;
  HotFolderOperatorHandler scan_now;
  HotFolderOperatorHandler clear_processed_journal;
  HotFolderOperatorHandler prune_managed_cache;
  HotFolderOperatorHandler flush_deferred_removals;
  HotFolderOperatorHandler drop_stale_intents;
  HotFolderOperatorHandler reset_counters;
  HotFolderOperatorHandler reset_perf;
  HotFolderOperatorHandler reset_runtime_diagnostics;
  HotFolderOperatorHandler release_held_sources;  // the files held since the journal was lost
  HotFolderOperatorHandler clear_history;  // not an operator action: clears the events and the history file
  std::function<std::string()> managed_imports_root;
  std::function<std::string()> status_report_text;
  std::function<std::string()> operational_snapshot_json;
};

}  // namespace qor
