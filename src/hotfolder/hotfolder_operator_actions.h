#pragma once

// The operator actions of the hot-folder maintenance dialog and their
// dispatch to the handlers the runtime supplies.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace qor {

enum class HotFolderOperatorAction : std::int32_t {
  pause_service = 0,
  resume_service = 1,
  flush_deferred_removals = 2,
  drop_stale_intents = 3,
  scan_now = 4,
  reset_counters = 5,
  reset_perf = 6,
  reset_runtime_diagnostics = 7,
  prune_managed_cache = 8,
  clear_processed_journal = 9,
  // Takes the files held since the processed-source journal was lost.
  release_held_sources = 10,
};

enum class HotFolderOperatorActionStatus : std::int32_t { executed = 0, handler_unavailable = 1, failed = 2 };

using HotFolderOperatorHandler = std::function<bool(std::string* error)>;

// Eleven handlers in the order of the actions; any may be empty.
struct HotFolderOperatorBridgeHandlers {
  HotFolderOperatorHandler pause_service;
  HotFolderOperatorHandler resume_service;
  HotFolderOperatorHandler flush_deferred_removals;
  HotFolderOperatorHandler drop_stale_intents;
  HotFolderOperatorHandler scan_now;
  HotFolderOperatorHandler reset_counters;
  HotFolderOperatorHandler reset_perf;
  HotFolderOperatorHandler reset_runtime_diagnostics;
  HotFolderOperatorHandler prune_managed_cache;
  HotFolderOperatorHandler clear_processed_journal;
  HotFolderOperatorHandler release_held_sources;
};

struct HotFolderOperatorActionRequest {
  HotFolderOperatorAction action = HotFolderOperatorAction::scan_now;
  std::string source;  // who asks, e.g. "hotfolder_dialog"
};

struct HotFolderOperatorActionResult {
  HotFolderOperatorAction action = HotFolderOperatorAction::scan_now;
  HotFolderOperatorActionStatus status = HotFolderOperatorActionStatus::handler_unavailable;
  bool executed = false;
  std::string message;
};

// The action's name; any value outside 0 to 10 gives "scan_now".
const char* hotfolder_operator_action_name(HotFolderOperatorAction action);

// A missing record, handler or out-of-range action is reported, not thrown; a
// handler that throws is not caught.
HotFolderOperatorActionResult dispatch_hotfolder_operator_action(const HotFolderOperatorActionRequest& request,
                                                                 const HotFolderOperatorBridgeHandlers* handlers);

}  // namespace qor
