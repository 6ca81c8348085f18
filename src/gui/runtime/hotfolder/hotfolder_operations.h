#pragma once

// The hot-folder operator actions and the dialog's door on the runtime
// service: each action answers false with a text in `error` (when given),
// the dialog's operation table and its two diagnostics records. UI thread only.

#include "hotfolder/hotfolder_dialog_diagnostics.h"
#include "hotfolder/hotfolder_dialog_ops.h"
#include "hotfolder/hotfolder_operator_actions.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

class ProductQtRuntimeService;

bool pause_hotfolder_service(ProductQtRuntimeService& service, std::string* error = nullptr);
// Resumes, asks for a scan and hands the waiting intents to the automatic RIP.
bool resume_hotfolder_service(ProductQtRuntimeService& service, std::string* error = nullptr);
// Refused while a RIP job runs.
bool flush_deferred_hotfolder_removals(ProductQtRuntimeService& service, std::string* error = nullptr);
// Refused while the stale-intent TTL is 0.
bool drop_stale_hotfolder_intents(ProductQtRuntimeService& service, std::string* error = nullptr);
bool reset_hotfolder_counters(ProductQtRuntimeService& service, std::string* error = nullptr);
bool reset_hotfolder_perf_stats(ProductQtRuntimeService& service, std::string* error = nullptr);
bool prune_hotfolder_managed_imports(ProductQtRuntimeService& service, std::string* error = nullptr);
bool clear_hotfolder_processed_journal(ProductQtRuntimeService& service, std::string* error = nullptr);
// Operator action 0..9 through a fresh bridge table, as the dialog asks.
bool execute_hotfolder_operator_action(ProductQtRuntimeService& service, std::int32_t action,
                                       std::string* error = nullptr);

HotFolderDialogOps make_runtime_hotfolder_dialog_ops(ProductQtRuntimeService& service);
HotFolderOperatorBridgeHandlers make_runtime_hotfolder_operator_bridge_handlers(ProductQtRuntimeService& service);
// Refreshes the store's counters and telemetry from a running service.
HotFolderDialogDiagnostics make_hotfolder_dialog_diagnostics(ProductQtRuntimeService& service);
HotFolderRuntimeDiagnostics collect_hotfolder_runtime_diagnostics(const ProductQtRuntimeService& service);

}  // namespace qor::gui::runtime
